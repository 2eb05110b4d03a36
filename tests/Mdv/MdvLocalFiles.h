#pragma once
// Local files that tell whether the viewers opened them: canaries watched with inotify, a FIFO
// whose reader never waits, and a limit on what the process may read (for /dev/zero).
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Records each opening of the files it watches, by any thread or process. The kernel queues
// the event before open() returns, so Opened() right after the action sees it.
class TMdvOpenWatch {
 public:
  TMdvOpenWatch() : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~TMdvOpenWatch() {
    if (FFd >= 0) close(FFd);
  }
  TMdvOpenWatch(const TMdvOpenWatch&) = delete;
  TMdvOpenWatch& operator=(const TMdvOpenWatch&) = delete;

  // Creates the file (a little text) and watches it; false when it cannot be watched.
  bool Canary(const std::filesystem::path& Path) {
    std::ofstream(Path) << "canary\n";
    const int W = FFd < 0 ? -1 : inotify_add_watch(FFd, Path.c_str(), IN_OPEN);
    if (W < 0) return false;
    FNames[W] = Path.filename().string();
    return true;
  }

  // The names of the watched files opened since the last call, one per opening.
  std::vector<std::string> Opened() {
    std::vector<std::string> Out;
    alignas(inotify_event) char Buffer[4096];
    for (;;) {
      const ssize_t N = read(FFd, Buffer, sizeof Buffer);
      if (N <= 0) break;
      for (ssize_t At = 0; At < N;) {
        const auto* E = reinterpret_cast<const inotify_event*>(Buffer + At);
        if (E->mask & IN_OPEN) Out.push_back(FNames[E->wd]);
        At += static_cast<ssize_t>(sizeof(inotify_event) + E->len);
      }
    }
    return Out;
  }

 private:
  int FFd;
  std::map<int, std::string> FNames;
};

// A FIFO with a writer standing by for as long as this object lives: whoever opens it for
// reading gets an empty stream at once instead of waiting for ever, and is counted.
class TMdvFifo {
 public:
  explicit TMdvFifo(std::filesystem::path Path) : FPath(std::move(Path)) {
    FMade = mkfifo(FPath.c_str(), 0600) == 0;
    if (!FMade) return;
    FWriter = std::thread([this] {
      for (;;) {
        const int Fd = open(FPath.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
        if (Fd >= 0) close(Fd);
        if (FDone) return;
        if (Fd >= 0) ++FOpens;
      }
    });
  }
  ~TMdvFifo() {
    if (!FMade) return;
    FDone = true;
    // A reader of our own lets the writer's waiting open return.
    const int Fd = open(FPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FWriter.join();
    if (Fd >= 0) close(Fd);
  }
  TMdvFifo(const TMdvFifo&) = delete;
  TMdvFifo& operator=(const TMdvFifo&) = delete;

  bool Made() const { return FMade; }
  int Opens() const { return FOpens; }
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
  bool FMade = false;
  std::atomic<bool> FDone{false};
  std::atomic<int> FOpens{0};
  std::thread FWriter;
};

// Ends the process with a message when it has read more than Limit bytes (rchar of
// /proc/self/io) while this object lives: a viewer that reads /dev/zero grows until it
// dies, and the test should rather say why at once.
class TMdvReadLimit {
 public:
  explicit TMdvReadLimit(long long Limit) : FStart(ReadBytes()), FLimit(Limit) {
    FWatcher = std::thread([this] {
      while (!FDone) {
        const long long Read = ReadBytes() - FStart;
        if (Read > FLimit) {
          std::fprintf(stderr, "the process read %lld bytes: a device with no end was read\n", Read);
          std::_Exit(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~TMdvReadLimit() {
    FDone = true;
    FWatcher.join();
  }
  TMdvReadLimit(const TMdvReadLimit&) = delete;
  TMdvReadLimit& operator=(const TMdvReadLimit&) = delete;

  static long long ReadBytes() {
    std::ifstream In("/proc/self/io");
    std::string Key;
    long long Value = 0;
    while (In >> Key >> Value)
      if (Key == "rchar:") return Value;
    return 0;
  }

 private:
  long long FStart;
  long long FLimit;
  std::atomic<bool> FDone{false};
  std::thread FWatcher;
};

// Makes the given folder the working folder while it lives (relative addresses resolve there).
class TMdvWorkingFolder {
 public:
  explicit TMdvWorkingFolder(const std::filesystem::path& Folder) : FOld(std::filesystem::current_path()) {
    std::filesystem::current_path(Folder);
  }
  ~TMdvWorkingFolder() { std::filesystem::current_path(FOld); }

 private:
  std::filesystem::path FOld;
};

// Pages that name local files in every way markup can, for every widget or document that lays
// out HTML from mail (the viewer, a note a person pastes it into, a printout): the canaries
// they name are made and watched in Dir, which is the working folder while this object lives
// (relative addresses resolve there). Ready() tells whether every canary could be watched.
class TMdvPagesNamingLocalFiles {
 public:
  struct TPage {
    std::string Why;
    std::string Html;
  };

  explicit TMdvPagesNamingLocalFiles(const std::filesystem::path& Dir) : FHere(Dir) {
    for (const char* Name : {"abs.png", "rel.png", "cid:nopart", "based.png", "rel.css"})
      FReady = FWatch.Canary(Dir / Name) && FReady;
    const std::string Abs = (Dir / "abs.png").string();
    FPages = {
        {"img, file: URL", "<p><img src=\"file://" + Abs + "\"></p>"},
        {"img, absolute path", "<p><img src=\"" + Abs + "\"></p>"},
        {"img, absolute path with a size", "<p>see <img src=\"" + Abs + "\" width=\"30\" height=\"20\"></p>"},
        {"img, relative path", "<p><img src=\"rel.png\"></p>"},
        {"img, a cid: URL without its part", "<p><img src=\"cid:nopart\"></p>"},
        {"img under a base element", "<html><head><base href=\"file://" + Dir.string() +
                                         "/\"></head><body><p><img src=\"based.png\"></p></body></html>"},
        {"CSS url() in a style element", "<html><head><style>body { background-image: url(file://" + Abs +
                                             ") } p { background: url(rel.png) }</style></head><body><p>text</p></body></html>"},
        {"CSS url() in a style attribute", "<p style=\"background-image: url('" + Abs + "')\">text</p>"},
        {"background attributes", "<body background=\"" + Abs + "\"><table background=\"rel.png\"><tr><td background=\"file://" +
                                      Abs + "\">cell</td></tr></table></body>"},
        {"linked style sheets", "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"" + Abs +
                                    "\"><link rel=\"stylesheet\" type=\"text/css\" href=\"rel.css\"></head><body>text</body></html>"},
        {"an imported style sheet", "<html><head><style>@import url(file://" + Abs + ");</style></head><body>text</body></html>"},
        // A document keeps an answer by its address, whatever it was asked for.
        {"one address as style sheet, background and image",
         "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"" + Abs + "\"></head><body background=\"" + Abs +
             "\"><p style=\"background-image: url(rel.png)\">text <img src=\"" + Abs + "\"> <img src=\"rel.png\"></p></body></html>"},
    };
  }

  bool Ready() const { return FReady; }
  const std::vector<TPage>& Pages() const { return FPages; }
  // The canaries opened since the last call, one name per opening.
  std::vector<std::string> Opened() { return FWatch.Opened(); }

 private:
  TMdvOpenWatch FWatch;
  TMdvWorkingFolder FHere;
  bool FReady = true;
  std::vector<TPage> FPages;
};
