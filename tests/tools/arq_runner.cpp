// The process side of the end-to-end tests: fork, exec and collect output,
// through pipes or through a pseudo-terminal.
#include "arq_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/temp_dir.h"

namespace arq::testing {

namespace {

// Runs in the forked child once the caller has placed descriptors 0 to 2, and never returns.
// Ignored signals stay ignored across exec, so SIGPIPE must be put back here. Exit status 126
// means the output file could not be opened, 127 that exec failed.
[[noreturn]] void ExecArq(const std::vector<std::string>& args, const RunSettings& settings) {
    signal(SIGPIPE, SIG_DFL);  // the test ignores it while it feeds standard input
    // putenv keeps the pointer it is given, so each pair needs a copy of its own that lasts until
    // exec.
    for (const std::string& pair : settings.environment) putenv(strdup(pair.c_str()));
    // Takes the place of the pipe on descriptor 1, so the run's out stays empty.
    if (!settings.outputFile.empty()) {
        int file = open(settings.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0) _exit(126);
        dup2(file, 1);
        close(file);
    }
    if (settings.fileSizeLimit > 0) {
        rlimit limit{static_cast<rlim_t>(settings.fileSizeLimit),
                     static_cast<rlim_t>(settings.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ARQ_TOOL_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ARQ_TOOL_PATH, argv.data());
    _exit(127);
}

constexpr int RUN_TIMEOUT_MS = 120000;  // a hung program fails its test instead of the suite

// Reads both descriptors until both are closed, answering each prompt that
// appears on the terminal with the next answer. Kills the program when it
// hangs.
void Drain(pid_t pid, int outFd, int errFd, std::string& out, std::string& err,
           const std::vector<std::string>& answers, int terminalFd) {
    // Both streams are polled together: a program blocked on a full error pipe would otherwise
    // never finish its output.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    size_t answered = 0;
    while (open > 0) {
        // The limit applies to each wait, not to the whole run: a program that keeps printing may
        // take longer than 120 seconds.
        int ready = poll(fds, 2, RUN_TIMEOUT_MS);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            // The kill makes Wait return -1, which the test sees as an abnormal end.
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
            } else {
                // poll skips negative descriptors, so a finished stream no longer wakes the loop.
                // The caller still closes the real descriptor.
                fds[i].fd = -1;
                --open;
            }
        }
        // Counts over all output so far, so a prompt split between two reads ("Pass", then "word")
        // is still found. With two answers and one prompt shown, only the first is typed; the
        // second waits until the count reaches 2.
        size_t prompts = 0;
        for (size_t at = out.find("Password"); at != std::string::npos;
             at = out.find("Password", at + 1))
            ++prompts;
        while (terminalFd >= 0 && answered < answers.size() && answered < prompts) {
            std::string line = answers[answered++] + "\n";
            (void)!write(terminalFd, line.data(), line.size());
        }
    }
}

// Gives the exit status, or -1 when a signal ended the program or waitpid failed.
int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

StartGate::StartGate() {
    int fds[2];
    // If the pipe cannot be made, both ends stay -1 and the read in Start fails at once, so
    // programs run without waiting.
    if (pipe2(fds, O_CLOEXEC) == 0) {
        read_ = fds[0];
        write_ = fds[1];
    }
}

StartGate::~StartGate() {
    // Opens the gate first, so that no program is left waiting when a test ends early.
    Open();
    if (read_ >= 0) close(read_);
}

void StartGate::Open() {
    // Nothing is ever written: closing the last write end gives every waiting read an end of file.
    // Setting -1 makes a second call harmless.
    if (write_ >= 0) close(write_);
    write_ = -1;
}

ArqProcess ArqProcess::Start(const std::vector<std::string>& args, StartGate* gate, int inputFd) {
    ArqProcess process;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps programs started meanwhile from holding these write ends, which would
    // delay the end of file Drain waits for. The dup2 copies on 1 and 2 do not inherit the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return process;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return process;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // inputFd remains the caller's to close; the parent leaves it open.
        int in = inputFd >= 0 ? inputFd : open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        setsid();
        if (gate != nullptr) {
            // The gate opens when every copy of its write end is closed.
            if (gate->write_ >= 0) close(gate->write_);
            char byte;
            while (read(gate->read_, &byte, 1) < 0 && errno == EINTR) {
            }
        }
        ExecArq(args, RunSettings{});
    }
    close(outPipe[1]);
    close(errPipe[1]);
    // A failed start returns pid -1, which Finish turns into a run with status -1.
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return process;
    }
    process.pid = pid;
    process.outFd = outPipe[0];
    process.errFd = errPipe[0];
    return process;
}

ArqRun ArqProcess::Finish() {
    ArqRun run;
    if (pid < 0) return run;
    // Reads before waiting, since a program blocked on a full pipe would never exit.
    Drain(pid, outFd, errFd, run.out, run.err, {}, -1);
    close(outFd);
    close(errFd);
    run.status = Wait(pid);
    // A second Finish then returns an empty run instead of waiting for a process already
    // collected.
    pid = -1;
    return run;
}

namespace {

// RunArq, with input (when not null) fed to standard input.
ArqRun RunArqFeeding(const std::vector<std::string>& args, const RunSettings& settings,
                     const std::string* input) {
    ArqRun run;
    // In this branch input is not used; what the program reads comes from answers.
    if (settings.terminal) {
        int errPipe[2];
        if (pipe(errPipe) != 0) return run;
        int master = -1;
        // The child gets the terminal as descriptors 0 to 2 and as its controlling terminal;
        // standard error is then moved to a pipe to keep it apart from out.
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) return run;
        if (pid == 0) {
            dup2(errPipe[1], 2);
            close(errPipe[0]);
            close(errPipe[1]);
            ExecArq(args, settings);
        }
        close(errPipe[1]);
        // EIO on the master ends the output.
        Drain(pid, master, errPipe[0], run.out, run.err, settings.answers, master);
        close(master);
        close(errPipe[0]);
        run.status = Wait(pid);
        return run;
    }
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0) return run;
    if (pipe(errPipe) != 0) return run;
    // Close-on-exec matters for the write end: a program holding its own copy would never see its
    // input end.
    if (input != nullptr && pipe2(inPipe, O_CLOEXEC) != 0) return run;
    // A program that stops reading early makes the feeding write fail, not
    // end the test.
    if (input != nullptr) signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        int in = input != nullptr ? inPipe[0] : open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        setsid();  // no controlling terminal: a prompt cannot be answered
        ExecArq(args, settings);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    std::thread feeder;
    if (input != nullptr) {
        // With the parent's read end gone, feeding fails once the program exits; otherwise the
        // feeder could block forever on a full pipe.
        close(inPipe[0]);
        // Feeds from a thread because input larger than the pipe would block this one before Drain
        // starts, while the program blocks on its unread output.
        feeder = std::thread([fd = inPipe[1], &bytes = *input] {
            for (size_t done = 0; done < bytes.size();) {
                ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0 && errno != EINTR) break;
                if (n > 0) done += static_cast<size_t>(n);
            }
            close(fd);
        });
    }
    Drain(pid, outPipe[0], errPipe[0], run.out, run.err, {}, -1);
    // The join must come before the return, as the thread reads the caller's input by reference.
    if (feeder.joinable()) feeder.join();
    close(outPipe[0]);
    close(errPipe[0]);
    run.status = Wait(pid);
    return run;
}

}  // namespace

ArqRun RunArq(const std::vector<std::string>& args, const RunSettings& settings) {
    return RunArqFeeding(args, settings, nullptr);
}

ArqRun RunArqWithInput(const std::vector<std::string>& args, const RunSettings& settings,
                       const std::string& input) {
    return RunArqFeeding(args, settings, &input);
}

std::map<std::string, std::string> FilesBelow(const std::filesystem::path& out) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> found;
    if (!fs::exists(out)) return found;
    // Only regular files are recorded, so an empty directory leaves no trace in the result.
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file())
            found[fs::relative(entry.path(), out).generic_string()] = ReadFileBytes(entry.path());
    return found;
}

// Lines before the first rule are headings and those after the second are totals, so names are
// taken only while rules is 1.
std::vector<std::string> ListedNames(const std::string& listing) {
    std::vector<std::string> names;
    size_t start = 0;
    int rules = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        std::string line = listing.substr(start, end - start);
        start = end == std::string::npos ? listing.size() : end + 1;
        if (line.rfind("----------", 0) == 0) {
            ++rules;
            continue;
        }
        // The name follows the last double blank: "20000  stored  *TREE/A.TXT" gives
        // "*TREE/A.TXT", with the mark of a scrambled entry kept.
        if (rules == 1) names.push_back(line.substr(line.rfind("  ") + 2));
    }
    return names;
}

}  // namespace arq::testing
