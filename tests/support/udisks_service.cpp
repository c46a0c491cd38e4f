#include "tests/support/udisks_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/command_output.h"
#include "tests/support/eventually.h"

namespace {

constexpr const char* kLockFile = "/run/lock/vostrahel-udisks-test.lock";
// The process id of a bus that a test started and has not ended yet: the bus
// drops root, and with it the signal that would end it with its test.
constexpr const char* kBusMarker = "/run/lock/vostrahel-udisks-test.bus";
constexpr const char* kBusSocket = "/run/dbus/system_bus_socket";
constexpr const char* kUdevSocket = "/run/udev/control";
constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kUdevd = "/lib/systemd/systemd-udevd";
constexpr const char* kUdisksd = "/usr/libexec/udisks2/udisksd";

// Whether something accepts connections on the Unix socket at path.
bool Answers(const char* path, int type) {
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

bool BusAnswers() { return Answers(kBusSocket, SOCK_STREAM); }
bool UdevAnswers() { return Answers(kUdevSocket, SOCK_SEQPACKET); }

// The process that owns udisks' name on the system bus; 0 when none does
// (the question starts nothing on demand).
pid_t UdisksOwner() {
  int status = 0;
  const std::string out = CommandOutput(
      "dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.UDisks2 2>/dev/null",
      &status);
  const size_t at = out.find("uint32 ");
  return status == 0 && at != std::string::npos ? static_cast<pid_t>(std::atol(out.c_str() + at + 7)) : 0;
}

// Waits up to 30 s for done.
template <typename Check>
bool WaitFor(Check done) {
  return Eventually(30000, done);
}

// Whether pid is gone or only waits for its reaper.
bool Ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string ReadLog(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Quoted(const std::string& text);
std::vector<std::pair<std::string, std::string>> LoopDevices();
void TakeDown(const std::string& device);

// Whether path lies in a folder the tests make: a home (/tmp/vt-*) or
// scratch disks (/tmp/scratch_disks_*).
bool InATestsFolder(const std::string& path) {
  return path.rfind("/tmp/vt-", 0) == 0 || path.rfind("/tmp/scratch_disks_", 0) == 0;
}

// The mount points of this mount namespace, outermost first (octal escapes
// of /proc/self/mountinfo undone).
std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  std::istringstream in(ReadLog("/proc/self/mountinfo"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
    std::string plain;
    for (size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        plain += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        plain += point[i];
      }
    }
    points.push_back(plain);
  }
  return points;
}

// What a test process that held the machine's loop devices before left: it
// ended without its clean-up (aborted by its own time limit, or killed).
// Once the lock is held nothing of it is in use, for every test that
// attaches or mounts real disks holds the lock: every loop device backed
// by a file in a tests' folder is unmounted and deleted, whatever is
// mounted in scratch disks is unmounted, and an empty mount point left at
// the name of the tests' volume goes (udisks would mount the next test's
// volume at another name beside it).
void RemoveWhatEndedTestsLeft() {
  std::vector<std::string> points = MountPoints();
  for (auto point = points.rbegin(); point != points.rend(); ++point) {
    if (point->rfind("/tmp/scratch_disks_", 0) == 0) {
      std::system(("umount " + Quoted(*point) + " 2>/dev/null || umount -l " + Quoted(*point)).c_str());
    }
  }
  for (const auto& [device, backing] : LoopDevices()) {
    if (InATestsFolder(backing)) TakeDown(device);
  }
  const std::string media = UdisksService::MountPointOf("");
  if (DIR* folder = opendir(media.c_str())) {
    while (const dirent* e = readdir(folder)) {
      // rmdir leaves alone what is mounted or not empty.
      if (std::strncmp(e->d_name, "Vostrahel Setup", 15) == 0) rmdir((media + e->d_name).c_str());
    }
    closedir(folder);
  }
  std::system("udevadm settle --timeout=30 2>/dev/null");
}

}  // namespace

LoopDeviceLock::LoopDeviceLock() {
  fd_ = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return;
    const auto start = std::chrono::steady_clock::now();
    SayWaitingForTheMachine("the machine's loop devices");
    int locked;
    do {
      locked = flock(fd_, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return;
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::printf("Holds the machine's loop devices after %lld s\n", static_cast<long long>(waited.count()));
    std::fflush(stdout);
  }
  held_ = true;
  RemoveWhatEndedTestsLeft();
  limit_ = std::make_unique<TestTimeLimit>();
}

LoopDeviceLock::~LoopDeviceLock() {
  limit_.reset();
  if (fd_ >= 0) close(fd_);
}

std::string UdisksService::MountPointOf(const std::string& label) {
  const passwd* user = getpwuid(geteuid());
  return std::string("/media/") + (user ? user->pw_name : "root") + "/" + label;
}

bool UdisksService::Spawn(const std::vector<std::string>& argv, const std::string& log, Child* child) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Ended with the test, should it die before the destructor.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  child->pid = pid;
  child->name = argv[0];
  return true;
}

void UdisksService::End(Child* child) {
  if (child->pid <= 0) return;
  kill(child->pid, SIGTERM);
  int status = 0;
  const bool ended = WaitFor([&] { return waitpid(child->pid, &status, WNOHANG) == child->pid; });
  if (!ended) {
    kill(child->pid, SIGKILL);
    waitpid(child->pid, &status, 0);
  }
  child->pid = -1;
}

std::string UdisksService::Start() {
  if (geteuid() != 0) return "the disk service (system bus, udevd, udisksd) needs root";
  for (const char* tool : {kDbusDaemon, kUdevd, kUdisksd, "/usr/bin/udisksctl", "/usr/bin/dbus-send"}) {
    if (!Exists(tool)) return std::string(tool) + " is missing (scripts/setup installs udisks2, dbus and udev)";
  }
  lock_ = std::make_unique<LoopDeviceLock>();
  if (!lock_->Held()) return std::string("cannot lock ") + kLockFile;
  char folder[] = "/tmp/udisks_service_XXXXXX";
  if (!mkdtemp(folder)) return "no folder for the services' logs";
  logs_ = folder;
  for (const std::string& made :
       {std::string("/run/dbus"), std::string("/run/udev"), std::string("/run/udisks2"), MountPointOf("")}) {
    std::string path = made;
    if (path.back() == '/') path.pop_back();
    if (!Exists(path)) madeFolders_.push_back(path);
  }

  // A bus an earlier test started and could not end (it was killed) is
  // ended now.
  if (const pid_t left = static_cast<pid_t>(std::atol(ReadLog(kBusMarker).c_str())); left > 0) {
    if (!Ended(left) && ReadLog("/proc/" + std::to_string(left) + "/comm") == "dbus-daemon\n") {
      kill(left, SIGTERM);
      WaitFor([&] { return Ended(left); });
    }
    unlink(kBusMarker);
  }
  if (!BusAnswers()) {
    mkdir("/run/dbus", 0755);
    unlink(kBusSocket);  // left by a bus that did not end cleanly
    if (!Spawn({kDbusDaemon, "--system", "--nofork", "--nopidfile"}, logs_ + "/dbus.log", &bus_) ||
        !WaitFor([&] { return BusAnswers() || Ended(bus_.pid); }) || !BusAnswers()) {
      return "the system bus did not start: " + ReadLog(logs_ + "/dbus.log");
    }
    std::ofstream(kBusMarker) << bus_.pid << "\n";
  }
  if (!UdevAnswers()) {
    if (!Spawn({kUdevd}, logs_ + "/udevd.log", &udevd_) ||
        !WaitFor([&] { return UdevAnswers() || Ended(udevd_.pid); }) || !UdevAnswers()) {
      return "udevd did not start: " + ReadLog(logs_ + "/udevd.log");
    }
  }
  if (UdisksOwner() == 0) {
    udisksStarted_ = true;
    if (!Spawn({kUdisksd}, logs_ + "/udisksd.log", &udisksd_) ||
        !WaitFor([&] { return UdisksOwner() != 0 || Ended(udisksd_.pid); }) || UdisksOwner() == 0) {
      return "udisksd did not start: " + ReadLog(logs_ + "/udisksd.log");
    }
  }
  return std::string();
}

UdisksService::~UdisksService() {
  End(&udisksd_);
  if (udisksStarted_) {
    // The bus starts udisksd again on demand once a call asks for it: that
    // one is ours too.
    for (int i = 0; i < 10; ++i) {
      const pid_t owner = UdisksOwner();
      if (owner <= 0) break;
      kill(owner, SIGTERM);
      WaitFor([&] { return Ended(owner); });
    }
  }
  End(&udevd_);
  if (bus_.pid > 0) {
    End(&bus_);
    unlink(kBusMarker);
  }
  for (const std::string& folder : madeFolders_) {
    if (folder.rfind("/media/", 0) == 0) {
      rmdir(folder.c_str());  // only when nothing is left in it
    } else {
      std::system(("rm -rf '" + folder + "'").c_str());
    }
  }
  if (bus_.name.size() && Exists(kBusSocket) && !BusAnswers()) unlink(kBusSocket);
  if (!logs_.empty()) std::system(("rm -rf '" + logs_ + "'").c_str());
}

std::unique_ptr<UdisksService> WithUdisksService::service_;
std::string WithUdisksService::why_;

void WithUdisksService::SetUpTestSuite() {
  service_ = std::make_unique<UdisksService>();
  why_ = service_->Start();
}

void WithUdisksService::TearDownTestSuite() { service_.reset(); }

void WithUdisksService::SetUp() {
  if (!why_.empty()) GTEST_SKIP() << "no real disk service: " << why_;
  service_->RestartTimeLimit();
}

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Every attached loop device with its backing file, as the kernel names it.
std::vector<std::pair<std::string, std::string>> LoopDevices() {
  std::vector<std::pair<std::string, std::string>> out;
  DIR* block = opendir("/sys/block");
  if (!block) return out;
  while (const dirent* e = readdir(block)) {
    if (std::strncmp(e->d_name, "loop", 4) != 0) continue;
    std::string backing = ReadLog(std::string("/sys/block/") + e->d_name + "/loop/backing_file");
    if (backing.empty()) continue;
    if (backing.back() == '\n') backing.pop_back();
    out.emplace_back(std::string("/dev/") + e->d_name, backing);
  }
  closedir(block);
  return out;
}

// Unmounts every mount of the loop device and deletes it.
void TakeDown(const std::string& device) {
  const std::string dev = Quoted(device);
  std::system(("for i in 1 2 3 4 5 6 7 8; do findmnt -S " + dev + " >/dev/null || break; umount " + dev +
               " 2>/dev/null || umount -l " + dev + "; done; losetup -d " + dev + " 2>/dev/null")
                  .c_str());
}

}  // namespace

bool MakeExt4Image(const std::string& path, const std::string& label) {
  return std::system(("truncate -s 8M " + Quoted(path) + " && mkfs.ext4 -q -F -L " + Quoted(label) + " " +
                      Quoted(path) + " >/dev/null 2>&1")
                         .c_str()) == 0;
}

std::string MountByHand(const std::string& image, const std::string& folder) {
  std::string device = CommandOutput("losetup -f --show -r " + Quoted(image));
  device = device.substr(0, device.find('\n'));
  if (device.empty()) return device;
  if (std::system(
          ("mkdir -p " + Quoted(folder) + " && mount -o ro " + Quoted(device) + " " + Quoted(folder)).c_str()) != 0) {
    std::system(("losetup -d " + Quoted(device)).c_str());
    return std::string();
  }
  return device;
}

std::vector<std::string> LoopDevicesBackedBy(const std::string& path) {
  std::vector<std::string> out;
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return out;
  for (const auto& [device, backing] : LoopDevices()) {
    if (backing == resolved) out.push_back(device);
  }
  return out;
}

void RemoveLoopDevicesBelow(const std::string& folder) {
  char resolved[PATH_MAX];
  if (folder.empty() || !realpath(folder.c_str(), resolved)) return;
  const std::string prefix = std::string(resolved) + "/";
  for (const auto& [device, backing] : LoopDevices()) {
    if (backing.compare(0, prefix.size(), prefix) == 0) TakeDown(device);
  }
  // A loop device just let go is busy while udevd still looks at it: the
  // next loop-setup could take it and fail.
  std::system("udevadm settle --timeout=30 2>/dev/null");
}

ScratchDisks::ScratchDisks() {
  char folder[] = "/tmp/scratch_disks_XXXXXX";
  if (mkdtemp(folder)) folder_ = folder;
}

ScratchDisks::~ScratchDisks() {
  if (folder_.empty()) return;
  RemoveLoopDevicesBelow(folder_);
  std::system(("rm -rf " + Quoted(folder_)).c_str());
}

bool MountedAt(const std::string& path, bool* readOnly) {
  int status = 0;
  const std::string options = CommandOutput("findmnt -n -o OPTIONS --mountpoint " + Quoted(path), &status);
  if (readOnly) *readOnly = options.rfind("ro,", 0) == 0 || options == "ro\n";
  return status == 0 && !options.empty();
}

VolumeHolder::VolumeHolder(const std::string& folder) {
  const pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(1);
    execlp("sleep", "sleep", "1000", static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  // In once its working folder is the volume's.
  char resolved[PATH_MAX];
  const std::string want = realpath(folder.c_str(), resolved) ? resolved : folder;
  holds_ = WaitFor([&] {
    char cwd[PATH_MAX];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), cwd, sizeof cwd - 1);
    return n > 0 && std::string(cwd, static_cast<size_t>(n)) == want &&
           ReadLog("/proc/" + std::to_string(pid) + "/comm") == "sleep\n";
  });
}

void VolumeHolder::End() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  holds_ = false;
}
