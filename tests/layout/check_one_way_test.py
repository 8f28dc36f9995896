#!/usr/bin/env python3
"""Runs the one-way check on small planted trees: every kind of rename,
detach, bare mutex, discarded result and descriptor a child would inherit is
caught, the helpers, comments, order locks and close-on-exec calls pass, and
the allowed list can only shrink."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

HELPER = "int f() { return ::renameat2(0, a, 0, b, 1) + ::rename(a, b); }\n"
GUARDED = "template <typename T> class Guarded { std::mutex mutex_; T value_; };\n"
ALLOWED = "rename src/old/site.cpp 1 a site not yet moved\n"
OLD_SITE = "void g() { std::rename(a, b); }\n"

CASES = [
    # label, planted file (or none), allowed list, expected exit code, text the output must hold
    ("the helper and an allowed site pass", None, ALLOWED, 0, ""),
    ("a comment, a string and another name pass",
     '// rename(a, b) once\nvoid h() { log("t.detach()"); folder_rename(p); x.rename_file(); }\n', ALLOWED, 0, ""),
    ("a plain rename fails", "void h() { ::rename(a, b); }\n", ALLOWED, 1, "src/new/site.cpp: 1 new"),
    ("a filesystem rename fails", "void h() { std::filesystem::rename(a, b, ec); }\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new"),
    ("a renameat fails", "void h() { renameat(0, a, 0, b); }\n", ALLOWED, 1, "src/new/site.cpp: 1 new"),
    ("a raw renameat2 system call fails", "void h() { syscall(SYS_renameat2, 0, a, 0, b, 1); }\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new"),
    ("a detached thread fails", "void h() { std::thread([] {}).detach(); }\n", ALLOWED, 1,
     "1 new a detached thread"),
    ("a second site in an allowed file fails", None, ALLOWED, 1, "src/old/site.cpp: 1 new"),
    ("an allowance above what is left fails", None, "rename src/old/site.cpp 2 a site not yet moved\n", 1,
     "allows 2, 1 left"),
    ("an entry without a reason fails", None, "rename src/old/site.cpp 1\n", 1, "expected 'RULE PATH COUNT REASON'"),
    ("a mutex beside its data fails", "struct S {\n  std::mutex mutex_;\n  int count = 0;\n};\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new bare std::mutex"),
    ("a static and a mutable mutex fail", "int f() { static std::mutex m; }\nstruct T { mutable std::mutex lock{}; };\n",
     ALLOWED, 1, "src/new/site.cpp: 2 new bare std::mutex"),
    ("order locks, Guarded, references and held locks pass",
     "std::mutex g_replay_order;\nstd::mutex& reclaim_order() { static std::mutex order; return order; }\n"
     "Guarded<int> n;\nstd::mutex& mutex() { return m; }\nstd::unique_lock<std::mutex> lock_;\n"
     "std::shared_ptr<std::mutex> order_;\n// std::mutex m;\n", ALLOWED, 0, ""),
    ("a discarded call result fails, and unused names pass",
     "void h(int unused) {\n  (void)unused;\n  (void)args.path;\n  (void)carry_ratings(pool, a, b);\n"
     "  (void) store->remove(k);\n  (void)TRY(open());\n}\n", ALLOWED, 1,
     "src/new/site.cpp: 3 new discarded result"),
    ("an allowed discard passes", "void h() { (void)::setsockopt(fd, 1, 2, &v, 4); }\n",
     ALLOWED + "discard src/new/site.cpp 1 an option that only shortens a wait\n", 0, ""),
    # Descriptors a child would inherit: each kind twice, so the count shows
    # that the bare and the qualified form are both caught.
    ("an open without O_CLOEXEC fails",
     'void h() {\n  int a = ::open(name("x)").c_str(), O_RDONLY);\n  int b = openat(d, n, O_RDWR | O_CREAT, 0600);\n}\n',
     ALLOWED, 1, "src/new/site.cpp: 2 new open without O_CLOEXEC"),
    ("a socket without SOCK_CLOEXEC fails",
     "void h() {\n  int s = ::socket(AF_INET, SOCK_STREAM, 0);\n  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);\n}\n",
     ALLOWED, 1, "src/new/site.cpp: 2 new socket without SOCK_CLOEXEC"),
    ("a pipe and a pipe2 without O_CLOEXEC fail", "void h() {\n  ::pipe(fds);\n  pipe2(fds, O_NONBLOCK);\n}\n",
     ALLOWED, 1, "src/new/site.cpp: 2 new pipe without O_CLOEXEC"),
    ("an fopen without e in its mode fails", 'void h() {\n  std::fopen(p, "rb");\n  fopen(p, mode);\n}\n', ALLOWED, 1,
     'src/new/site.cpp: 2 new fopen without "e"'),
    ("an accept by hand fails",
     "void h() {\n  ::accept(fd, nullptr, nullptr);\n  accept4(fd, a, &n, SOCK_CLOEXEC);\n}\n", ALLOWED, 1,
     "src/new/site.cpp: 2 new accept by hand"),
    ("a file stream fails", "void h() {\n  std::ifstream in(p);\n  std::ofstream out(p);\n}\n", ALLOWED, 1,
     "src/new/site.cpp: 2 new std::fstream"),
    # The forms that passed while the check named them: each alone in its
    # file, refused with its own reason.
    ("a bare open with its flags in a variable fails", "int h(const char* p, int flags) { return open(p, flags); }\n",
     ALLOWED, 1, "src/new/site.cpp: 1 new open without O_CLOEXEC"),
    ("a dup fails", "int h(int fd) { return ::dup(fd); }\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new dup or dup2, whose copy a child inherits"),
    ("a dup2 fails", "void h(int a, int b) { dup2(a, b); }\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new dup or dup2, whose copy a child inherits"),
    ("an fcntl F_DUPFD fails", "int h(int fd) { return ::fcntl(fd, F_DUPFD, 3); }\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new fcntl F_DUPFD"),
    ("a mkstemp fails", "int h(char* name) { return mkstemp(name); }\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new mkstemp or tmpfile, which cannot ask for close-on-exec"),
    ("a creat fails", 'int h() { return ::creat("/x", 0600); }\n', ALLOWED, 1,
     "src/new/site.cpp: 1 new creat, which cannot ask for close-on-exec"),
    ("an epoll_create1(0) fails", "int h() { return epoll_create1(0); }\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new epoll_create1 without EPOLL_CLOEXEC"),
    ("an eventfd without its flag fails", "int h() { return ::eventfd(0, EFD_NONBLOCK); }\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new eventfd without EFD_CLOEXEC"),
    ("a memfd_create without its flag fails", 'int h() { return memfd_create("buf", 0); }\n', ALLOWED, 1,
     "src/new/site.cpp: 1 new memfd_create without MFD_CLOEXEC"),
    ("an inotify_init fails", "int h() { return ::inotify_init(); }\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new inotify_init, which cannot ask for close-on-exec"),
    ("an inotify_init1 without its flag fails", "int h() { return inotify_init1(IN_NONBLOCK); }\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new inotify_init1 without IN_CLOEXEC"),
    ("a tmpfile fails", "FILE* h() { return std::tmpfile(); }\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new mkstemp or tmpfile"),
    ("the close-on-exec forms of each pass",
     "constexpr int kWatch = IN_NONBLOCK | IN_CLOEXEC;\n"
     "void h(int fd, char* name) {\n  ::dup3(fd, 5, O_CLOEXEC);\n  fcntl(fd, F_DUPFD_CLOEXEC, 3);\n"
     "  fcntl(fd, F_SETFL, O_NONBLOCK);\n  mkostemp(name, O_CLOEXEC);\n  ::epoll_create1(EPOLL_CLOEXEC);\n"
     "  eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);\n  ::memfd_create(\"buf\", MFD_CLOEXEC);\n"
     "  inotify_init1(kWatch);\n  open(p, O_RDONLY | O_CLOEXEC);\n}\n", ALLOWED, 0, ""),
    ("a function of another arity or a declaration that bears a system call's name passes",
     "class Log {\n  bool open(const std::string& path);\n  void reopen() { open(path_); }\n"
     "  Result<int> dup(const Entry& e, int n) const;\n  int creat();\n};\nint Log::dup(const Entry& e, int n) const;\n",
     ALLOWED, 0, ""),
    ("close-on-exec calls, methods, names, comments and strings pass",
     "constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;\n"
     "void h() {\n  ::open(p, O_RDONLY | O_CLOEXEC);\n  ::openat(d, n, kFlags);\n  UniqueFd::open(p, O_RDONLY);\n"
     "  acceptor.open(tcp::v4(), ec);\n  ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);\n  tcp::socket socket(ioc);\n"
     '  ::pipe2(fds, O_CLOEXEC);\n  std::fopen(p, "rbe");\n  zip_fopen(z, n, 0);\n  impl->accept();\n'
     "  acceptor_.async_accept(peer, handler);\n  // ::open(p, O_RDONLY), std::ifstream\n"
     '  log("::socket(AF_INET, SOCK_STREAM, 0)");\n}\n'
     "static Result<Db> open(const fs::path& path);\nvoid accept();\n#include <fstream>\n", ALLOWED, 0, ""),
    ("an allowed mutex passes, and a mutex entry may outlive its site",
     "struct S { std::mutex mutex_; };\n", ALLOWED + "mutex src/new/site.cpp 1 tried without waiting\n"
     "mutex src/gone/site.cpp 1 moved elsewhere since\n", 0, ""),
]

failed = 0
for label, planted, allowed, code, needle in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for rel, text in (("src/platform/atomic_file.cpp", HELPER), ("src/base/guarded.h", GUARDED),
                          ("src/old/site.cpp", OLD_SITE)):
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(text)
        if label == "a second site in an allowed file fails":
            (root / "src/old/site.cpp").write_text(OLD_SITE + "void k() { ::rename(c, d); }\n")
        if planted:
            (root / "src/new").mkdir(parents=True)
            (root / "src/new/site.cpp").write_text(planted)
        (root / "allowed.txt").write_text(allowed)
        out = subprocess.run([sys.executable, CHECK, str(root), "--allowed", str(root / "allowed.txt")],
                             capture_output=True, text=True)
        ok = out.returncode == code and needle in out.stdout
        print(("ok   " if ok else "FAIL ") + label)
        if not ok:
            failed += 1
            print(out.stdout, out.stderr)
sys.exit(1 if failed else 0)
