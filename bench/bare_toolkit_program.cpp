// bare_toolkit_program: what the toolkit alone costs for the launcher's
// visible work, the start-up benchmark's yardstick. It shows one borderless
// shaped frame of the splash's size (a rectangle with a figure above it,
// filled with one colour), starts one child (argv[1], no shell) once the
// frame is shown, and ends when the child has ended.
//
// Usage: bare_toolkit_program <child executable>
#include <string>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/process.h>
#include <wx/region.h>
#include <wx/utils.h>

namespace {

class BareFrame : public wxFrame {
 public:
  BareFrame()
      : wxFrame(nullptr, wxID_ANY, "Bare", wxDefaultPosition, wxSize(738, 526), wxBORDER_NONE | wxFRAME_SHAPED) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC dc(this);
      dc.SetBackground(*wxBLUE_BRUSH);
      dc.Clear();
    });
    wxRegion shape(0, 37, 738, 489);
    shape.Union(173, 0, 392, 37);
    SetShape(shape);
    Centre(wxBOTH);
  }
};

class ChildEnd : public wxProcess {
 public:
  explicit ChildEnd(wxFrame* frame) : frame_(frame) {}
  void OnTerminate(int, int) override {
    frame_->Destroy();
    wxTheApp->ExitMainLoop();
    delete this;
  }

 private:
  wxFrame* frame_;
};

class BareApp : public wxApp {
 public:
  bool OnInit() override {
    if (argc < 2) return false;
    auto* frame = new BareFrame;
    frame->Show(true);
    CallAfter([this, frame] {
      const std::string child(argv[1].utf8_str());
      const char* const args[] = {child.c_str(), nullptr};
      if (wxExecute(args, wxEXEC_ASYNC, new ChildEnd(frame)) <= 0) ExitMainLoop();
    });
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP(BareApp);
