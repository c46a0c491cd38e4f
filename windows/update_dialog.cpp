#include "windows/update_dialog.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/html/htmlwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include "foundation/http_request.h"
#include "foundation/language.h"
#include "foundation/thread.h"
#include "foundation/url.h"

#include "json/json_reader.h"
#include "json/json_value.h"

#include "launcher/builtin_texts.h"
#include "launcher/config_store.h"
#include "launcher/content_host.h"
#include "launcher/download_worker.h"
#include "launcher/error_text.h"
#include "launcher/launcher_core.h"

#include "clientlink/client_link.h"

#include "windows/dialog_log.h"
#include "windows/dialog_placement.h"
#include "windows/splash.h"
#include "windows/wrapped_text.h"

UpdateDialog* CurrentUpdateDialog = nullptr;

namespace {

constexpr int kHtmlWindowId = 1009;
constexpr int kHistoryPollMs = 20;
constexpr int kPageWidth = 550;
constexpr int kHistoryFlags = 29;  // comments tolerated, any case, lax closing, joined strings
constexpr int kHistoryErrorLimit = 30;
constexpr uint32_t kInstalledVersion = DownloadWorker::kLauncherVersion;
constexpr const char* kChangeHistoryPath = "/downloads/changelog.json";
// Bounds of the change history, far above any real one (a few KiB, a few
// dozen entries of a few short notes): a larger body ends its transfer and
// counts as no history; of what is read, only so much is laid out, so no
// server can hold the UI thread. The notes are wrapped in one pass over the
// text engine's widths of each note (WrappingTextRenderer), so an unbroken
// note costs what words cost, and the most these allow (500 entries of 4,000
// characters) is laid out in about half a second on a busy machine.
constexpr uint64_t kMaxHistoryBytes = 262144;
constexpr size_t kMaxHistoryRows = 500;
// Characters of one shown text (a date, a version, a change note) and of
// the notes of one entry.
constexpr size_t kMaxTextChars = 1000;
constexpr size_t kMaxEntryChars = 4000;
// Caption, system menu and close box; above the splash and the game.
constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP | wxFRAME_FLOAT_ON_PARENT;

class ChangeHistoryTimer : public wxTimer {
 public:
  explicit ChangeHistoryTimer(UpdateDialog* owner) : dialog(owner) {}
  void Notify() override { dialog->PollChangeHistory(); }

 private:
  UpdateDialog* dialog;  // owns the timer
};

// text, cut to at most max characters.
wxString Bounded(const wxString& text, size_t max) { return text.length() <= max ? text : text.Left(max); }

// "224" -> "<b>2.2.4</b>", in the form of "launcher_version".
wxString BoldVersion(uint32_t n) { return wxString::Format("<b>%u.%u.%u</b>", n / 100, (n % 100) / 10, n % 10); }

// Whether text[at] ('&') begins a complete character reference: "&name;",
// "&#digits;" or "&#xhex;".
bool IsCharacterReference(const String& text, size_t at) {
  size_t i = at + 1;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto isHex = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const size_t start = i;
    while (i < text.size() && (hex ? isHex(text[i]) : isDigit(text[i]))) ++i;
    return i > start && i < text.size() && text[i] == ';';
  }
  if (i >= text.size() || !isAlpha(text[i])) return false;
  while (i < text.size() && (isAlpha(text[i]) || isDigit(text[i]))) ++i;
  return i < text.size() && text[i] == ';';
}

// The address goes inside href="...": a quote or an angle bracket would end
// the attribute or the tag and let the configuration add text or links. The
// HTML window decodes entities in href, also a name without its semicolon
// ("&lang=de" would become "\u2329=de"), so every '&' that does not begin a
// complete reference is written as "&amp;": the address it hands on is the
// configured one, and references the server wrote keep their meaning.
String EscapeForHref(const String& link) {
  String out;
  out.reserve(link.size());
  for (size_t i = 0; i < link.size(); ++i) {
    const char c = link[i];
    switch (c) {
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += IsCharacterReference(link, i) ? "&" : "&amp;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

wxBEGIN_EVENT_TABLE(UpdateDialog, wxDialog) EVT_CLOSE(UpdateDialog::OnClose)
    EVT_BUTTON(wxID_YES, UpdateDialog::OnButton) EVT_BUTTON(wxID_NO, UpdateDialog::OnButton)
        EVT_HTML_LINK_CLICKED(kHtmlWindowId, UpdateDialog::OnLinkClicked) wxEND_EVENT_TABLE()

            UpdateDialog::UpdateDialog(UpdateAnswer* answerRecord, wxWindow* parent, const ConfigStore* config,
                                       int32_t language, ClientLink* link, const String& historyUrl)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, kStyle, "dialog"),
      answer(answerRecord),
      languageId(language) {
  auto builtin = [language](BuiltinTextId id) { return String(GetBuiltinText(id, language)); };
  auto* top = new wxFlexGridSizer(1, 0, 0);
  SetTitle(Utf8ToWx(builtin(BuiltinTextId::UpdateAvailable)));

  const auto newVersion = static_cast<uint32_t>(config ? config->GetInt("launcher_version", 0) : 0);
  const String message = builtin(BuiltinTextId::UpdateRequired) + "<br>" + builtin(BuiltinTextId::UpdateManually) +
                         "<br><br>" + builtin(BuiltinTextId::ChangeHistory);
  const String linkText = EscapeForHref(Translate(config, "new_version_link"));
  const String installed(BoldVersion(kInstalledVersion).utf8_str());
  const String offered(BoldVersion(newVersion).utf8_str());
  // Placeholders filled in one pass: nothing in the values is read as one.
  const String body = ReplacePlaceholders(message, {installed, offered, linkText});
  const wxString face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE).GetAsString(wxC2S_HTML_SYNTAX);
  const wxString page = "<html><body BGCOLOR=" + face + " LINK=BLUE>" + Utf8ToWx(body) + "</body></html>";

  changeHistoryRequest = std::make_shared<HttpRequest>(0);
  changeHistoryRequest->timeoutSeconds = 0;  // the timer keeps polling a slow server
  changeHistoryRequest->maxBodyBytes = kMaxHistoryBytes;
  HttpRequest::Submit(changeHistoryRequest, historyUrl);
  timer = std::make_unique<ChangeHistoryTimer>(this);
  timer->StartOnce(kHistoryPollMs);

  html = new wxHtmlWindow(this, kHtmlWindowId, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO, "htmlWindow");
  top->Add(html, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
  html->SetAutoLayout(true);
  html->SetBorders(0);
  html->SetPage(page);
  html->GetInternalRepresentation()->Layout(kPageWidth);
  html->SetInitialSize(wxSize(kPageWidth, html->GetInternalRepresentation()->GetHeight()));

  grid = new wxGrid(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxBORDER_SIMPLE, "grid");
  grid->SetMinSize(wxSize(kPageWidth, 250));
  grid->EnableEditing(false);
  grid->SetScrollLineX(1);
  grid->SetScrollLineY(1);
  grid->SetDefaultCellBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_APPWORKSPACE));
  top->Add(grid, 1, wxEXPAND | wxALL, 8);

  wxStdDialogButtonSizer* buttons = CreateStdDialogButtonSizer(wxYES | wxNO | wxNO_DEFAULT);
  if (wxWindow* yes = FindWindow(wxID_YES)) yes->SetLabel(Utf8ToWx(builtin(BuiltinTextId::Install)));
  if (wxWindow* no = FindWindow(wxID_NO)) no->SetLabel(Utf8ToWx(builtin(BuiltinTextId::Quit)));
  top->Add(buttons, 1, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  SetAffirmativeId(wxID_YES);
  SetEscapeId(wxID_NO);  // Escape answers like Quit

  SetAutoLayout(true);
  SetSizerAndFit(top);
  CentreOnClient(link, this);
}

UpdateDialog::~UpdateDialog() {
  timer.reset();  // first: no poll runs for a dialog that is going
  if (CurrentUpdateDialog == this) CurrentUpdateDialog = nullptr;
  if (answer) answer->Give(UpdateAnswer::kDecline);
  // Releasing a running request waits for its transfer; aborted, it ends at
  // its next progress callback.
  if (changeHistoryRequest) changeHistoryRequest->Abort();
  changeHistoryRequest.reset();
}

bool UpdateDialog::Destroy() {
  if (answer) answer->Give(UpdateAnswer::kDecline);
  return wxDialog::Destroy();
}

void UpdateDialog::AnswerAndClose(int id) {
  // One answer only: a second event may arrive before the deferred delete.
  if (wxTheApp->IsScheduledForDestruction(this)) return;
  if (answer) answer->Give(id);
  SetReturnCode(id);
  Destroy();
}

void UpdateDialog::OnClose(wxCloseEvent&) { AnswerAndClose(wxID_NO); }

void UpdateDialog::OnButton(wxCommandEvent& event) { AnswerAndClose(event.GetId()); }

void UpdateDialog::OnLinkClicked(wxHtmlLinkEvent& event) {
  // The browser refuses anything but http:// and https://; following the
  // link declines the update either way.
  OpenUrlInBrowser(String(event.GetLinkInfo().GetHref().utf8_str()));
  AnswerAndClose(wxID_NO);
}

bool UpdateDialog::HistoryRequestPending() const {
  return changeHistoryRequest && changeHistoryRequest->state.load() == RequestState::Pending;
}

void UpdateDialog::PollChangeHistory() {
  if (!changeHistoryRequest) return;
  switch (changeHistoryRequest->state.load()) {
    case RequestState::Pending: timer->StartOnce(kHistoryPollMs); return;
    case RequestState::Done: {
      const ByteBuffer& body = changeHistoryRequest->body;
      LogDialog(String(GetTitle().utf8_str()), "change history received");
      // On errors the request stays: the history is read once per dialog.
      const bool shown = FillChangeHistory(reinterpret_cast<const char*>(body.Data()), body.Size());
      LogDialog(String(GetTitle().utf8_str()), shown ? "change history shown" : "change history not shown");
      if (shown) changeHistoryRequest.reset();
      return;
    }
    case RequestState::TooLarge:  // over kMaxHistoryBytes
    case RequestState::Failed:
    case RequestState::Idle:
      // The grid stays empty.
      LogDialog(String(GetTitle().utf8_str()), "change history not shown");
      return;
  }
}

bool UpdateDialog::FillChangeHistory(const char* bytes, size_t size) {
  JsonValue root;
  JsonReader reader(kHistoryFlags, kHistoryErrorLimit);
  // The history is UTF-8 whatever the process's locale is.
  if (reader.Parse(bytes, size, &root) != 0) return false;
  const JsonItemArray* entries = root.AsArray();
  if (!root.IsArray()) return false;
  // The entries shown, first: the grid gets a row for each and no more.
  struct Row {
    wxString version, date, notes;
  };
  std::vector<Row> rows;
  // An entry without "date" or "version" shows "true" there.
  const JsonValue absent(true);
  const size_t elements = entries ? entries->size() : 0;
  for (size_t i = 0; i < elements && rows.size() < kMaxHistoryRows; ++i) {
    const JsonValue& entry = (*entries)[i];
    if (!entry.IsObject()) continue;
    const JsonValue changes = entry.Get("changes", absent);
    if (!changes.IsArray()) continue;
    Row row;
    if (const JsonItemArray* list = changes.AsArray()) {
      for (size_t k = 0; k < list->size() && row.notes.length() < kMaxEntryChars; ++k) {
        if (k > 0) row.notes += '\n';
        row.notes += Bounded((*list)[k].AsString(), kMaxTextChars);
      }
    }
    row.notes = Bounded(row.notes, kMaxEntryChars);
    row.version = Bounded(entry.Get("version", absent).AsString(), kMaxTextChars);
    row.date = Bounded(entry.Get("date", absent).AsString(), kMaxTextChars);
    rows.push_back(std::move(row));
  }
  grid->CreateGrid(static_cast<int>(rows.size()), 2, wxGrid::wxGridSelectCells);
  // One refresh for the whole fill, not one per cell.
  wxGridUpdateLocker batch(grid);

  int labelWidth = 0;
  {
    // The label window's own font, not the grid's bold label font.
    wxWindow* labels = grid->GetGridRowLabelWindow();
    wxWindowDC dc(labels);
    dc.SetFont(labels->GetFont());
    labelWidth = dc.GetTextExtent(" 88.8.8 ").x;
  }
  grid->SetRowLabelSize(labelWidth);
  grid->SetColLabelValue(0, Utf8ToWx(GetBuiltinText(BuiltinTextId::Date, languageId)));
  grid->SetColLabelValue(1, Utf8ToWx(GetBuiltinText(BuiltinTextId::Comments, languageId)));
  grid->SetRowLabelAlignment(wxALIGN_CENTRE, wxALIGN_TOP);
  for (size_t i = 0; i < rows.size(); ++i) {
    const int r = static_cast<int>(i);
    grid->SetRowLabelValue(r, rows[i].version);
    grid->SetCellValue(r, 0, rows[i].date);
    grid->SetCellAlignment(r, 0, wxALIGN_CENTRE, wxALIGN_TOP);
    grid->SetCellRenderer(r, 1, new WrappingTextRenderer);
    grid->SetCellValue(r, 1, rows[i].notes);
  }
  grid->AutoSizeColumn(0, true);
  // The notes take the rest of the page's width (when column 0 was sized).
  const wxGridSizesInfo sizes = grid->GetColSizes();
  if (sizes.m_customSizes.find(0) != sizes.m_customSizes.end()) {
    grid->SetColSize(1, 525 + 3 * grid->GetNumberCols() - grid->GetColSize(0) - grid->GetRowLabelSize());
  }
  grid->AutoSizeRows(true);
  return true;
}

void ShowUpdateDialog(UpdateAnswer& answer) {
  assert(IsMainThread());
  if (CurrentUpdateDialog != nullptr) return;
  LauncherCore* core = TheLauncherCore();
  const LanguageInfo* language = core ? core->language.load() : nullptr;
  auto* dialog = new UpdateDialog(&answer, SplashWindow(), core ? &core->worker.Config() : nullptr,
                                  language ? language->id : 0, TheClientLink(), BuiltinContentUrl(kChangeHistoryPath));
  CurrentUpdateDialog = dialog;
  LogDialog(BuiltinText(BuiltinTextId::UpdateAvailable), "update question");
  dialog->Show();
}

void DestroyUpdateDialog() {
  assert(IsMainThread());
  if (UpdateDialog* dialog = CurrentUpdateDialog) {
    CurrentUpdateDialog = nullptr;
    dialog->Destroy();
  }
}

bool UpdateDialogOpen() { return CurrentUpdateDialog != nullptr; }
