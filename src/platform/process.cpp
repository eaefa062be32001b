// Child processes over fork and execve. A failed exec (missing program, no
// permission) comes back through a close-on-exec pipe as the call's own
// error, so "cannot start" never masquerades as exit status 127. Every
// descriptor this file opens is close-on-exec; only the ends a child needs
// are placed on its standard streams. Children start with an empty signal
// mask and the default SIGPIPE and SIGXFSZ actions whatever this process
// uses, so they behave as from a shell; a child waited for gets a
// parent-death signal, so it ends with this process even when this process
// is killed outright. Captured runs drain both output pipes and feed
// standard input from one poll loop, which keeps any amount of output from
// blocking either side. The stop handler (StopSignals) passes terminating
// signals on to the children being waited for.
#include "platform/process.h"

#include "platform/env.h"
#include "platform/files.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace kestal::platform {

namespace {

// Where a child's standard stream comes from.
constexpr int kInherit = -1;
constexpr int kNullDevice = -2;

struct ChildStreams {
    int in = kInherit;
    int out = kInherit;
    int err = kInherit;
};

// The NUL-terminated argument or environment array that exec takes, with the
// strings it points into.
struct CStringArray {
    std::vector<std::string> strings;
    std::vector<char *> pointers;

    char **finish() {
        pointers.clear();
        for (std::string &s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

Result<void> check_arguments(const std::vector<std::string> &argv) {
    if (argv.empty())
        return OsError{"no program to run: the argument list is empty", 0};
    for (const std::string &arg : argv)
        if (has_nul(arg))
            return OsError{"an argument of the command holds a NUL byte", 0};
    return {};
}

Result<void> check_env(const EnvVars &extra_env) {
    for (const auto &[name, value] : extra_env)
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value))
            return OsError{fmt::format("invalid environment variable name or value: '{}'", name),
                           0};
    return {};
}

// The inherited environment without the overridden names, then the extras.
CStringArray build_environment(const EnvVars &extra_env) {
    CStringArray env;
    for (char **entry = environ; entry && *entry; ++entry) {
        std::string_view text = *entry;
        std::string_view name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const auto &extra : extra_env)
            overridden = overridden || extra.first == name;
        if (!overridden)
            env.strings.emplace_back(text);
    }
    for (const auto &[name, value] : extra_env)
        env.strings.push_back(name + "=" + value);
    return env;
}

// The signals whose default action ends the process and that someone may
// send to stop it: a hang-up, the terminal's interrupt and quit, a request
// to terminate, the user signals and the timers. While a StopSignals guard
// lives, each of them that had its default action is caught instead.
constexpr std::array kStopSignals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                     SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

// The state the stop handler reads. The pids are set with the stop signals
// blocked, and cleared before the child is reaped, so a signal never reaches
// a process that merely reuses the pid.
volatile sig_atomic_t g_stop_signal = 0;
// A child sharing our process group (the program `run` waits for).
volatile sig_atomic_t g_waited_child = 0;
// The leader of a process group of our own (the C compiler and its helpers).
volatile sig_atomic_t g_child_group = 0;

// Main-thread bookkeeping of the guards: how deep they nest, and which
// signals the outermost one caught with the actions to restore.
int g_guard_depth = 0;
std::array<bool, kStopSignals.size()> g_caught = {};
std::array<struct sigaction, kStopSignals.size()> g_saved = {};

// Remembers the first stop signal and passes it on. A group of our own is
// sent SIGTERM, which compilers and shells take as "stop and remove your
// temporary files". A child in our group gets the same signal, but only
// when it was sent to us alone (kill, si_code <= 0): the terminal's Ctrl-C
// or hang-up (SI_KERNEL) reaches the whole foreground group, the child too.
void on_stop_signal(int sig, siginfo_t *info, void *) {
    int saved_errno = errno;
    if (g_stop_signal == 0)
        g_stop_signal = sig;
    pid_t group = g_child_group;
    pid_t child = g_waited_child;
    if (group > 0)
        kill(-group, SIGTERM);
    else if (child > 0 && info != nullptr && info->si_code <= 0)
        kill(child, sig);
    errno = saved_errno;
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals)
        sigaddset(&set, sig);
    return set;
}

// What a started child is to the stop handler.
enum class ChildRole {
    // Not passed anything (a detached or plain captured child).
    None,
    // Sent the stop signals that came to us alone (run_inherited).
    Waited,
    // Leads a process group of its own, which a stop ends.
    GroupLeader,
};

struct SpawnOptions {
    ChildStreams streams;
    bool new_session = false;
    ChildRole role = ChildRole::None;
    // The child gets a parent-death signal, so it never outlives us.
    bool dies_with_parent = false;
};

// Places one standard stream in the child (between fork and exec, so only
// async-signal-safe calls); false on failure, errno set.
bool place_stream_in_child(int source, int target) {
    if (source == kInherit)
        return true;
    int fd = source;
    if (source == kNullDevice) {
        fd = open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
        if (fd < 0)
            return false;
    }
    if (fd == target)
        return fcntl(fd, F_SETFD, 0) == 0;
    if (dup2(fd, target) < 0)
        return false;
    if (source == kNullDevice)
        close(fd);
    return true;
}

// The paths exec tries for argv[0], in order: the name itself when it holds
// a '/', else the name in each PATH folder (an empty entry is the current
// folder; no PATH is "/bin:/usr/bin", as the C library takes it).
CStringArray exec_candidates(const std::string &name) {
    CStringArray candidates;
    if (name.find('/') != std::string::npos || name.empty()) {
        candidates.strings.push_back(name);
        return candidates;
    }
    std::string path = env_var("PATH").value_or("/bin:/usr/bin");
    std::string_view rest = path;
    for (;;) {
        std::size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        candidates.strings.push_back(fmt::format("{}/{}", dir.empty() ? "." : dir, name));
        if (colon == std::string_view::npos)
            return candidates;
        rest.remove_prefix(colon + 1);
    }
}

// Execs the first candidate that can be run, as execvp searches, but never
// hands a file the system can't run (ENOEXEC) to the shell: a damaged
// executable is an error, not a script. Returns only on failure, with errno
// EACCES when some candidate was refused for it, else the last error.
void exec_first(char *const candidates[], char *const argv[], char *const envp[]) {
    bool refused = false;
    for (char *const *candidate = candidates; *candidate != nullptr; ++candidate) {
        execve(*candidate, argv, envp);
        if (errno == EACCES)
            refused = true;
        else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV &&
                 errno != ETIMEDOUT)
            return;
    }
    if (refused)
        errno = EACCES;
}

// The child's side of spawn_child: only async-signal-safe calls, and every
// failure is written to the report pipe as an errno before _exit.
[[noreturn]] void become_child(const SpawnOptions &options, pid_t parent, int report_fd,
                               char *const candidates[], char *const argv[], char *const envp[]) {
    // The stop handler is ours, not the child's; SIGPIPE and SIGXFSZ, which
    // this process ignores, get their default action back, so the child
    // behaves as it would when started from a shell. A signal ignored by
    // whoever started us stays ignored.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        if (g_caught[i])
            sigaction(kStopSignals[i], &default_action, nullptr);
    sigaction(SIGPIPE, &default_action, nullptr);
    sigaction(SIGXFSZ, &default_action, nullptr);
    bool ok = true;
    if (options.new_session)
        ok = setsid() >= 0;
    if (ok && options.role == ChildRole::GroupLeader)
        ok = setpgid(0, 0) == 0;
    if (ok && options.dies_with_parent) {
        // SIGTERM lets a Kestal program write what it buffered and a
        // compiler remove its temporary files; SIGKILL when SIGTERM is
        // ignored. If we died before the call, nobody would send it: the
        // parent is then no longer ours.
        struct sigaction term;
        sigaction(SIGTERM, nullptr, &term);
        int death = term.sa_handler == SIG_IGN ? SIGKILL : SIGTERM;
        if (prctl(PR_SET_PDEATHSIG, death) != 0 || getppid() != parent)
            _exit(128 + death);
    }
    ok = ok && place_stream_in_child(options.streams.in, 0) &&
         place_stream_in_child(options.streams.out, 1) &&
         place_stream_in_child(options.streams.err, 2);
    if (ok) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        exec_first(candidates, argv, envp);
    }
    int err = errno;
    while (write(report_fd, &err, sizeof err) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// Forks and execs argv[0] (a bare name searched on PATH); returns the
// child's pid, or the errno of a child that could not be started (reported
// through a close-on-exec pipe, so "cannot start" is never an exit status).
// The stop signals are blocked from before the fork until the child is
// registered for its role, so the handler never misses it; a stop that came
// before is passed on to it at once.
Result<pid_t> spawn_child(const std::vector<std::string> &argv, const EnvVars &extra_env,
                          const SpawnOptions &options) {
    if (auto checked = check_arguments(argv); !checked)
        return checked.error();
    if (auto checked = check_env(extra_env); !checked)
        return checked.error();
    CStringArray args;
    args.strings = argv;
    CStringArray env = build_environment(extra_env);
    char **arg_pointers = args.finish();
    CStringArray candidates = exec_candidates(argv[0]);
    char **candidate_pointers = candidates.finish();
    char **env_pointers = env.finish();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return last_os_error();
    pid_t parent = getpid();
    sigset_t stops = stop_signal_set(), previous;
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    pid_t pid = fork();
    if (pid == 0)
        become_child(options, parent, report[1], candidate_pointers, arg_pointers, env_pointers);
    int fork_errno = errno;
    if (pid > 0) {
        int early = g_stop_signal;
        if (options.role == ChildRole::GroupLeader) {
            // Also here, so the group exists before anyone signals it.
            setpgid(pid, pid);
            g_child_group = pid;
            if (early != 0)
                kill(-pid, SIGTERM);
        } else if (options.role == ChildRole::Waited) {
            g_waited_child = pid;
            if (early != 0)
                kill(pid, early);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return os_error(fork_errno);
    }
    int child_errno = 0;
    ssize_t got;
    while ((got = read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got != static_cast<ssize_t>(sizeof child_errno))
        return pid;
    g_waited_child = 0;
    g_child_group = 0;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return os_error(child_errno);
}

ExitStatus decode_wait_status(int status) {
    if (WIFSIGNALED(status))
        return ExitStatus{128 + WTERMSIG(status), WTERMSIG(status)};
    return ExitStatus{WEXITSTATUS(status), 0};
}

// The grace period a stopped group has after the handler's SIGTERM: it
// starts at the first look after the stop and is over
// kStopGraceMilliseconds later.
class StopGrace {
  public:
    bool started() const { return deadline_.has_value(); }

    bool over() {
        Clock::time_point now = Clock::now();
        if (!deadline_) {
            deadline_ = now + std::chrono::milliseconds(kStopGraceMilliseconds);
            return false;
        }
        return now >= *deadline_;
    }

  private:
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline_;
};

// Waits until the child has ended, without reaping it. A group leader is
// waited for in steps once a stop was requested: the group has its grace
// period after the SIGTERM to end, then gets SIGKILL.
Result<void> wait_until_ended(pid_t pid, ChildRole role) {
    StopGrace grace;
    bool killed = false;
    for (;;) {
        bool stopping = role == ChildRole::GroupLeader && g_stop_signal != 0;
        siginfo_t info = {};
        int flags = WEXITED | WNOWAIT | (stopping ? WNOHANG : 0);
        if (waitid(P_PID, static_cast<id_t>(pid), &info, flags) == 0) {
            if (info.si_pid == pid)
                return {};
        } else if (errno != EINTR) {
            return last_os_error();
        }
        if (!stopping)
            continue;
        if (grace.over() && !killed) {
            kill(-pid, SIGKILL);
            killed = true;
        }
        poll(nullptr, 0, 10);
    }
}

// Waits for the child and reaps it. Its registration with the stop handler
// is cleared while it is still a zombie, whose pid nobody else can have
// yet; what is left of a stopped group is killed then too, while the
// leader's pid still names the group.
Result<ExitStatus> wait_for(pid_t pid, ChildRole role = ChildRole::None) {
    Result<void> ended = wait_until_ended(pid, role);
    if (role == ChildRole::Waited)
        g_waited_child = 0;
    if (role == ChildRole::GroupLeader) {
        g_child_group = 0;
        if (g_stop_signal != 0)
            kill(-pid, SIGKILL);
    }
    if (!ended)
        return ended.error();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return last_os_error();
    }
    return decode_wait_status(status);
}

void close_fd(int &fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A pipe whose both ends are close-on-exec; the child's end is placed on its
// stream by dup2 in the spawn, which clears the flag on the copy only.
struct Pipe {
    int read_end = -1;
    int write_end = -1;

    Result<void> open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return last_os_error();
        read_end = fds[0];
        write_end = fds[1];
        return {};
    }
    ~Pipe() {
        close_fd(read_end);
        close_fd(write_end);
    }
};

// Blocks SIGPIPE in this thread while it writes to a child's standard input,
// so a child that exits without reading turns the write into EPIPE instead of
// killing the tool. A SIGPIPE raised meanwhile is consumed before unblocking.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        sigset_t pending;
        sigpending(&pending);
        if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            timespec no_wait{0, 0};
            sigtimedwait(&pipe_only_, nullptr, &no_wait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock &) = delete;
    SigpipeBlock &operator=(const SigpipeBlock &) = delete;

  private:
    sigset_t pipe_only_;
    sigset_t previous_;
    bool was_pending_ = false;
};

// Reads what is available; closes the descriptor at end of file or error.
void drain_some(int &fd, std::string &into) {
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        close_fd(fd);
}

// Writes what the pipe takes; closes it when all is written or the child
// stopped reading (EPIPE), which is not an error of the run.
void feed_some(int &fd, std::string_view &pending) {
    ssize_t n = write(fd, pending.data(), pending.size());
    if (n > 0)
        pending.remove_prefix(static_cast<std::size_t>(n));
    else if (n < 0 && errno != EINTR && errno != EAGAIN)
        pending = {};
    if (pending.empty())
        close_fd(fd);
}

// True when the watched file holds more than its limit. A file not yet
// created (or unreadable) holds nothing.
bool watched_file_too_big(const WatchedFile &watched) {
    struct stat st;
    return ::stat(watched.path.c_str(), &st) == 0 &&
           static_cast<std::uint64_t>(st.st_size) > watched.max_bytes;
}

// The poll loop of a captured run: until both outputs reach end of file, or
// standard output passes max_out bytes, or the watched file its limit (then
// every descriptor is closed and the matching flag set). With a watched
// file, poll wakes at least every kFileWatchMilliseconds to look at it.
// Returns an error only when poll itself fails.
Result<void> exchange(int &in_fd, std::string_view pending, int &out_fd, int &err_fd,
                      std::size_t max_out, const std::optional<WatchedFile> &watched,
                      pid_t stop_group, CapturedRun &run) {
    StopGrace grace;
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        // The handler sent SIGTERM; a group that outlasts the grace period
        // is killed, and its output no longer waited for.
        if (stop_group > 0 && g_stop_signal != 0 && grace.over()) {
            kill(-stop_group, SIGKILL);
            close_fd(out_fd);
            close_fd(err_fd);
            close_fd(in_fd);
            return {};
        }
        run.out_limit_hit = run.out.size() > max_out;
        run.file_limit_hit = watched && watched_file_too_big(*watched);
        if (run.out_limit_hit || run.file_limit_hit) {
            close_fd(out_fd);
            close_fd(err_fd);
            close_fd(in_fd);
            return {};
        }
        pollfd polls[3];
        int count = 0;
        for (int fd : {out_fd, err_fd})
            if (fd >= 0)
                polls[count++] = pollfd{fd, POLLIN, 0};
        if (in_fd >= 0)
            polls[count++] = pollfd{in_fd, POLLOUT, 0};
        int timeout = watched ? kFileWatchMilliseconds : grace.started() ? 10 : -1;
        if (poll(polls, static_cast<nfds_t>(count), timeout) < 0) {
            if (errno == EINTR)
                continue;
            return last_os_error();
        }
        for (int i = 0; i < count; ++i) {
            if (polls[i].revents == 0)
                continue;
            if (polls[i].fd == out_fd)
                drain_some(out_fd, run.out);
            else if (polls[i].fd == err_fd)
                drain_some(err_fd, run.err);
            else
                feed_some(in_fd, pending);
        }
    }
    return {};
}

} // namespace

std::string describe_exit(ExitStatus status) {
    if (status.signal == 0)
        return fmt::format("exit status {}", status.code);
    const char *name = sigabbrev_np(status.signal);
    if (!name)
        return fmt::format("killed by signal {}", status.signal);
    return fmt::format("killed by signal {} (SIG{})", status.signal, name);
}

namespace {

// A captured run; a group leader's group is what a stop ends.
Result<CapturedRun> capture(const std::vector<std::string> &argv, const EnvVars &extra_env,
                            std::string_view stdin_bytes, std::size_t max_out,
                            const std::optional<WatchedFile> &watched, ChildRole role) {
    Pipe out_pipe, err_pipe, in_pipe;
    for (Pipe *p : {&out_pipe, &err_pipe})
        if (auto opened = p->open(); !opened)
            return opened.error();
    ChildStreams streams{kNullDevice, out_pipe.write_end, err_pipe.write_end};
    if (!stdin_bytes.empty()) {
        if (auto opened = in_pipe.open(); !opened)
            return opened.error();
        if (fcntl(in_pipe.write_end, F_SETFL, O_NONBLOCK) != 0)
            return last_os_error();
        streams.in = in_pipe.read_end;
    }
    Result<pid_t> pid = spawn_child(argv, extra_env, {streams, false, role, true});
    if (!pid)
        return pid.error();
    // The child holds its own copies; ours must go, or end of file never comes.
    close_fd(out_pipe.write_end);
    close_fd(err_pipe.write_end);
    close_fd(in_pipe.read_end);

    CapturedRun run;
    Result<void> exchanged;
    {
        std::optional<SigpipeBlock> block;
        if (in_pipe.write_end >= 0)
            block.emplace();
        exchanged = exchange(in_pipe.write_end, stdin_bytes, out_pipe.read_end, err_pipe.read_end,
                             max_out, watched, role == ChildRole::GroupLeader ? *pid : 0, run);
    }
    if (!exchanged || run.out_limit_hit || run.file_limit_hit) {
        // The loop cannot go on: stop the child rather than leave it behind.
        kill(*pid, SIGKILL);
        Result<ExitStatus> killed = wait_for(*pid, role);
        if (!exchanged)
            return exchanged.error();
        if (killed)
            run.status = *killed;
        return run;
    }
    Result<ExitStatus> status = wait_for(*pid, role);
    if (!status)
        return status.error();
    run.status = *status;
    return run;
}

} // namespace

StopSignals::StopSignals() {
    if (g_guard_depth++ > 0)
        return;
    g_stop_signal = 0;
    struct sigaction catcher = {};
    catcher.sa_sigaction = on_stop_signal;
    // No SA_RESTART: a wait in progress returns EINTR and looks at the stop.
    catcher.sa_flags = SA_SIGINFO;
    sigemptyset(&catcher.sa_mask);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        struct sigaction old;
        g_caught[i] = sigaction(kStopSignals[i], nullptr, &old) == 0 &&
                      (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL &&
                      sigaction(kStopSignals[i], &catcher, &g_saved[i]) == 0;
    }
}

StopSignals::~StopSignals() {
    if (--g_guard_depth > 0)
        return;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        if (g_caught[i])
            sigaction(kStopSignals[i], &g_saved[i], nullptr);
    g_caught = {};
}

int stop_signal() {
    return g_stop_signal;
}

void end_by_signal(int sig) {
    std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(sig, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

Result<CapturedRun> run_captured(const std::vector<std::string> &argv, const EnvVars &extra_env,
                                 std::string_view stdin_bytes, std::size_t max_out,
                                 const std::optional<WatchedFile> &watched) {
    return capture(argv, extra_env, stdin_bytes, max_out, watched, ChildRole::None);
}

Result<CapturedRun> run_captured_stoppable(const std::vector<std::string> &argv) {
    StopSignals guard;
    if (int sig = stop_signal(); sig != 0)
        return OsError{fmt::format("not started: stopped by signal {}", sig), EINTR};
    return capture(argv, {}, {}, kNoOutputLimit, std::nullopt, ChildRole::GroupLeader);
}

Result<ExitStatus> run_inherited(const std::vector<std::string> &argv, const EnvVars &extra_env) {
    StopSignals guard;
    Result<pid_t> pid =
        spawn_child(argv, extra_env, {ChildStreams{}, false, ChildRole::Waited, true});
    if (!pid)
        return pid.error();
    return wait_for(*pid, ChildRole::Waited);
}

Result<void> spawn_detached(const std::vector<std::string> &argv) {
    Result<pid_t> pid = spawn_child(
        argv, {},
        {ChildStreams{kNullDevice, kNullDevice, kNullDevice}, true, ChildRole::None, false});
    if (!pid)
        return pid.error();
    // Without a reaper the finished child would stay a zombie for as long as
    // this process lives.
    try {
        std::thread([child = *pid] {
            int status;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error &) {
        // No thread to spare: the zombie goes when this process ends.
    }
    return {};
}

std::optional<std::string> find_program_on_path(const std::string &name) {
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string::npos)
        return path_exists(name) ? std::optional<std::string>(name) : std::nullopt;
    std::optional<std::string> path = env_var("PATH");
    if (!path)
        return std::nullopt;
    std::string_view rest = *path;
    for (;;) {
        std::size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, name);
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

} // namespace kestal::platform
