#include "launcher/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/small_file.h"

#include "foundation/file_system.h"
#include "foundation/language.h"
#include "foundation/system_info.h"

#include "launcher/builtin_texts.h"
#include "launcher/error_reporting.h"
#include "launcher/folders.h"
#include "launcher/key_value_limits.h"
#include "launcher/language_choice.h"
#include "launcher/launcher_core.h"

namespace {

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// A failure found under the mutex is reported after it has been released: on
// the UI thread the report opens a modal box whose nested event loop may run
// handlers that use the preferences again.
struct Preferences::Failure {
  bool set = false;
  String key;
  ErrorCode code = ErrorCode::LauncherFolder;
  int err = 0;
  FixedPath path;
};

// Error 18: preferences.cfg exists but cannot be read.
Preferences::Failure Preferences::ReadFailure(const FixedPath& path, int err) {
  Failure failure;
  failure.set = true;
  failure.key = BuiltinText(BuiltinTextId::LoadingConfiguration);
  failure.code = ErrorCode::ReadPreferences;
  failure.err = err;
  failure.path = path;
  return failure;
}

void Preferences::Report(const Failure& failure) {
  if (!failure.set) return;
  LauncherCore* core = owner_ ? owner_ : TheLauncherCore();
  if (core) core->worker.SetPendingState(WorkerState::Stopped);
  ReportError(failure.key, failure.code, 0, failure.err, failure.path.View());
}

FixedPath Preferences::FilePathLocked(Failure* failure) {
  if (!filePath_.Empty()) return filePath_;
  InitFolders();
  FixedPath folder;
  PathJoin(folder, CacheFolder, "launcher");
  int err = 0;
  if (!CreateDirectories(folder, &err)) {
    if (failure) {
      failure->set = true;
      failure->key = "err_save_file";
      failure->code = ErrorCode::LauncherFolder;
      failure->err = err;
      failure->path = folder;
    }
    return FixedPath();
  }
  PathAppend(folder, kPreferencesFileName);
  filePath_ = folder;
  return filePath_;
}

FixedPath Preferences::GetFilePath() {
  Failure failure;
  FixedPath path;
  {
    MutexLock lock(mutex_);
    path = FilePathLocked(&failure);
  }
  Report(failure);
  return path;
}

bool Preferences::Load() {
  Failure failure;
  {
    MutexLock lock(mutex_);
    const FixedPath path = FilePathLocked(&failure);
    if (!path.Empty()) {
      // Through a link to a regular file (a dotfile kept in a managed
      // folder), never blocking, and only a regular file: anything else (a
      // FIFO, a device, a link leading nowhere) counts as a damaged file: it
      // is ignored, and the next save puts a real file in its place.
      FileHandle file;
      int err = 0;
      const RegularOpen opened = OpenRegularForReading(file, AT_FDCWD, path.CStr(), path, &err);
      if (opened == RegularOpen::Failed) failure = ReadFailure(path, err);
      if (opened == RegularOpen::Opened) {
        // The whole file (a line is never cut into pieces, however long),
        // but no more than the text limit; one that cannot be read to its
        // end is not taken in part, which the next save would make all of it.
        String text;
        int readError = 0;
        const bool read = ReadSmallFile(file.Fd(), kMaxKeyValueTextBytes, text, &readError);
        file.Close();
        bool tooLarge = !read && readError == EFBIG;
        if (!read && !tooLarge) failure = ReadFailure(path, readError);
        size_t entries = 0;
        const std::string_view all(text);
        size_t pos = 0;
        while (!tooLarge && pos < all.size()) {
          size_t end = all.find_first_of("\r\n", pos);
          if (end == std::string_view::npos) end = all.size();
          const std::string_view line = all.substr(pos, end - pos);
          pos = end + 1;
          if (end + 1 < all.size() && all[end] == '\r' && all[end + 1] == '\n') ++pos;
          const size_t eq = line.find('=');
          if (line.empty() || eq == std::string_view::npos) continue;
          if (++entries > kMaxKeyValueEntries)
            tooLarge = true;
          else
            values_.Set(line.substr(0, eq), line.substr(eq + 1));
        }
        // A file over the limits is refused whole and left as it is: the
        // launcher stops instead of overwriting what it could not read.
        if (tooLarge) {
          values_.Clear();
          failure = ReadFailure(path, EFBIG);
        }
      }
    }
  }
  Report(failure);
  return !failure.set;
}

std::optional<String> Preferences::Get(std::string_view key) const {
  MutexLock lock(mutex_);
  const String* v = values_.Find(key);
  if (!v) return std::nullopt;
  return *v;
}

String Preferences::GetOrStore(std::string_view key, std::string_view defaultValue) {
  Failure failure;
  String value;
  {
    MutexLock lock(mutex_);
    if (const String* v = values_.Find(key)) {
      value = *v;
    } else {
      value.assign(defaultValue);
      if (!HasLineBreak(key) && !HasLineBreak(value)) {
        values_.Set(key, value);
        SaveLocked(&failure);
      }
    }
  }
  Report(failure);
  return value;
}

bool Preferences::Set(std::string_view key, std::string_view value) {
  Failure failure;
  bool ok;
  {
    MutexLock lock(mutex_);
    if (HasLineBreak(key) || HasLineBreak(value)) {
      ok = false;
    } else {
      const String* old = values_.Find(key);
      ok = true;
      if (!old || *old != value) {
        values_.Set(key, value);
        SaveLocked(&failure);
      }
    }
  }
  Report(failure);
  return ok;
}

bool Preferences::SetUInt(std::string_view key, uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", value);
  return Set(key, buf);
}

void Preferences::Remove(std::string_view key) {
  Failure failure;
  {
    MutexLock lock(mutex_);
    if (values_.Remove(key)) SaveLocked(&failure);
  }
  Report(failure);
}

void Preferences::Save() {
  Failure failure;
  {
    MutexLock lock(mutex_);
    SaveLocked(&failure);
  }
  Report(failure);
}

void Preferences::SaveLocked(Failure* failure) {
  const FixedPath path = FilePathLocked(failure);
  if (path.Empty()) return;
  String text;
  values_.ForEach([&](const String& k, const String& v) {
    text += k;
    text += '=';
    text += v;
    text += '\n';
  });
  // A temporary beside the file (beside the file a link the user made leads
  // to, so the link stays), flushed and renamed over it: a crash or a full
  // disk leaves the old file rather than a truncated one.
  ReplacementFile temp;
  if (!temp.Create(AT_FDCWD, path.CStr())) return;
  if (WriteAll(temp.Fd(), text.data(), text.size())) (void)temp.Commit(/*sync=*/true);
}

void Preferences::ValidateFolder(std::string_view key) {
  Failure failure;
  {
    MutexLock lock(mutex_);
    const String* v = values_.Find(key);
    if (v) {
      struct stat st;
      const bool usable = PathExists(v->c_str()) && stat(v->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (!usable) {
        values_.Remove(key);
        SaveLocked(&failure);
      }
    }
  }
  Report(failure);
}

const LanguageInfo* Preferences::GetLanguage() {
  String system;
  GetSystemLanguageCode(system);
  std::optional<std::string_view> systemCode;
  if (!system.empty()) systemCode = system;
  Failure failure;
  const LanguageInfo* row;
  {
    MutexLock lock(mutex_);
    String& stored = values_.Insert("Language");
    bool keep = false;
    row = ChooseLanguage(stored, systemCode, &keep);
    if (!keep) {
      stored = std::to_string(static_cast<uint32_t>(row->id));
      SaveLocked(&failure);  // always, also when the text did not change
    }
  }
  Report(failure);
  return row;
}

bool Preferences::SetLanguage(const LanguageInfo& row) {
  Failure failure;
  {
    MutexLock lock(mutex_);
    String& stored = values_.Insert("Language");
    if (!stored.empty() && ParseLanguageId(stored) == static_cast<uint32_t>(row.id)) return false;
    stored = std::to_string(static_cast<uint32_t>(row.id));
    SaveLocked(&failure);
  }
  Report(failure);
  return true;
}

std::vector<std::pair<String, String>> Preferences::Entries() const {
  MutexLock lock(mutex_);
  return values_.Entries();
}
