/*
 * Finds programs and scripts by probing ordered directory lists, starts programs detached, and
 * looks up the user and host names. VtLaunchApplication and VtRunInTerminal both build an argument
 * vector and hand it to spawnDetached, which reports whether exec itself worked, not how the
 * program ends. Script lookup runs as a chain: searchPath gives the directories,
 * candidateDirectories adds the sub-directory forms, candidates appends the script name, and find
 * returns the first path its checker accepts.
 */
#include "system/process_utils.h"

#include "system/env_expansion.h"
#include "system/file_utils.h"
#include "toolkit/status.h"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kCommandDelimiters = " \t\n\r";

bool pathExists(const VtStr& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Starts the program detached, in the background: an intermediate child forks the program
// and exits at once, so no zombie is left behind. The program reports a failed exec through
// a close-on-exec pipe. True when the program was started.
bool spawnDetached(const std::string& path, const std::vector<std::string>& args) {
    // The pointers borrow the strings in args, which outlive the exec. The vector is built before
    // fork because allocating memory in the child is not async-signal-safe.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2];
    // The result travels through this pipe: a successful exec closes the write end and the parent
    // reads end of file, while a failed exec or second fork sends its errno.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        close(pipeFds[0]);
        const pid_t program = fork();
        if (program == 0) {
            execv(path.c_str(), argv.data());
            const int error = errno;
            (void)!write(pipeFds[1], &error, sizeof error);
            // _exit skips exit handlers and stdio flushing, which would otherwise act on state
            // copied from the parent.
            _exit(127);
        }
        if (program < 0) {
            const int error = errno;
            (void)!write(pipeFds[1], &error, sizeof error);
        }
        _exit(program < 0 ? 1 : 0);
    }
    // The parent's own write end must be closed, or the read below would never see end of file.
    close(pipeFds[1]);
    int status = 0;
    // Reaps the intermediate child, which exits right after its fork; the wait does not last as
    // long as the program runs.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do {
        n = read(pipeFds[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(pipeFds[0]);
    // Zero bytes read means exec closed the pipe. The exit status is checked too, so a child that
    // died before forking does not count as a start.
    return n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs of delimiters yield no empty tokens, and quotes have no special meaning: the text a "b c"
// gives the three tokens a, "b and c".
std::vector<std::string> splitCommandLine(const VtStr& commandLine) {
    std::vector<std::string> tokens;
    const std::string text = commandLine.c_str();
    size_t start = text.find_first_not_of(kCommandDelimiters);
    while (start != std::string::npos) {
        const size_t end = text.find_first_of(kCommandDelimiters, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        // After the last token end is npos, the search from there returns npos too, and the loop
        // ends.
        start = text.find_first_not_of(kCommandDelimiters, end);
    }
    return tokens;
}

}  // namespace

VtDArray<VtStr> VtApplicationDirectories() {
    VtDArray<VtStr> directories;
    directories.append(VtBinDirectory());
    directories.append(VtFileDirName(VtExecutablePath()));
    return directories;
}

// tried doubles as the list for the failure report, so PATH directories are added to it as they
// are probed. PATH is read only after the default directories fail, so a name found there does not
// need the variable to be set.
VtStr VtFindApplicationDirectory(const VtStr& name) {
    VtDArray<VtStr> tried = VtApplicationDirectories();
    for (const VtStr& directory : tried) {
        if (pathExists(VtFileJoin(directory, name))) return directory;
    }
    const VtDArray<VtStr> path = VtSplitPathList(VtRequiredEnvVar("PATH"));
    for (const VtStr& directory : path) {
        if (pathExists(VtFileJoin(directory, name))) return directory;
        tried.append(directory);
    }
    std::cerr << "Couldn't find application " << name.c_str() << "\n";
    for (const VtStr& directory : tried) std::cerr << "  looked in " << directory.c_str() << "\n";
    return VtStr();
}

VtStr VtFindApplication(const VtStr& name) {
    const VtStr directory = VtFindApplicationDirectory(name);
    return directory.isNull() ? VtStr() : VtFileJoin(directory, name);
}

void VtLaunchApplication(const VtStr& commandLine) {
    std::vector<std::string> args = splitCommandLine(commandLine);
    const VtStr name = args.empty() ? VtStr("") : VtStr(args[0].c_str());
    const VtStr directory = VtFindApplicationDirectory(name);
    // The lookup has already printed its own message, so nothing more is reported here.
    if (directory.isNull()) return;
    const std::string program = VtFileJoin(directory, name).c_str();
    // Keeps the args[0] assignment valid when the command line held no token.
    if (args.empty()) args.push_back(program);
    args[0] = program;
    if (!spawnDetached(program, args))
        std::cerr << "Couldn't execute " << commandLine.c_str() << "\n";
}

VtTclScriptFinder::VtTclScriptFinder(VtAppDirectories* directories,
                                     ExecutableFinder* executableFinder,
                                     const VtStr& subDirectory)
    : m_subDirectory(subDirectory), m_directories(directories),
      m_executableFinder(executableFinder) {}

VtStr VtTclScriptFinder::environmentValue(const char* name) const {
    return VtEnvValue(name, m_directories->environment());
}

VtStr VtTclScriptFinder::expandPath(const VtStr& text) const {
    VirtualEnv env(m_directories);
    return VtStrExpandPathVariables(text, env);
}

VtDArray<VtStr> VtTclScriptFinder::searchPath() const {
    VtStr list = environmentValue("QUARN_TCL");
    // Remembered before list is overwritten, because the directory derived from the executable is
    // added only for the default path.
    const bool useDefault = list.isNull();
    if (useDefault) list = "$QUARN_DATA_DIR/tcl:$QUARN_DIR/lib/tcl";
    VtDArray<VtStr> directories;
    // Splitting comes before expansion, so a ':' inside an expanded variable stays part of one
    // directory and does not start another.
    for (const VtStr& component : VtSplitPathList(list)) directories.append(expandPath(component));
    if (useDefault)
        directories.append(VtTclDirectoryFromExecutable(m_executableFinder->executablePath()));
    return directories;
}

// Search directory order outranks the sub-directory forms: with directories a and b, sub-directory
// x and the flag set, the order is a/x, a/X, a, b/x, b/X, b.
VtDArray<VtStr> VtTclScriptFinder::candidateDirectories() const {
    VtStr upper = m_subDirectory;
    upper.toUpper();
    VtDArray<VtStr> candidates;
    for (const VtStr& directory : searchPath()) {
        candidates.append(VtFileJoin(directory, m_subDirectory));
        if (m_alsoUpperCase) candidates.append(VtFileJoin(directory, upper));
        candidates.append(directory);
    }
    return candidates;
}

VtDArray<VtStr> VtTclScriptFinder::candidates(const VtStr& scriptName) const {
    VtDArray<VtStr> paths;
    for (const VtStr& directory : candidateDirectories())
        paths.append(VtFileJoin(directory, scriptName));
    return paths;
}

VtStr VtTclScriptFinder::find(const VtStr& scriptName, ExistenceChecker& checker) const {
    for (const VtStr& path : candidates(scriptName)) {
        if (checker.exists(path)) return path;
    }
    return VtStr();
}

VtStr RealExecutableFinder::executablePath() {
    return VtExecutablePath();
}

bool RealExistenceChecker::exists(const VtStr& path) {
    return pathExists(path);
}

// The finder keeps a pointer to the local executableFinder, so it must not outlive this call.
VtStr VtFindTclScript(const VtStr& scriptName, const VtStr& subDirectory, bool alsoUpperCase) {
    RealExecutableFinder executableFinder;
    RealExistenceChecker checker;
    VtTclScriptFinder finder(&VtAppDirectories::instance(), &executableFinder, subDirectory);
    finder.setAlsoUpperCase(alsoUpperCase);
    return finder.find(scriptName, checker);
}

void VtRunInTerminal(const VtStr& command, const VtStr& title, const VtStr& name) {
    VtStr konsole, rxvt;
    const bool haveKonsole = VtFindExecutableInPath("konsole", &konsole);
    // rxvt is looked up only without konsole, so haveKonsole alone selects the option spellings
    // below.
    const bool haveRxvt = !haveKonsole && VtFindExecutableInPath("rxvt", &rxvt);
    if (!haveKonsole && !haveRxvt) {
        VtError("Unable to execute terminal program.  Supported terminals are konsole and rxvt.");
        return;
    }
    // The command is the single script argument of sh -c; title and name are plain
    // arguments of the terminal, never seen by a shell.
    std::vector<std::string> args{haveKonsole ? "konsole" : "rxvt"};
    if (!title.isNull()) {
        args.push_back(haveKonsole ? "--title" : "-title");
        args.push_back(title.c_str());
    }
    if (!name.isNull()) {
        args.push_back(haveKonsole ? "--name" : "-n");
        args.push_back(name.c_str());
    }
    args.insert(args.end(), {"-e", "sh", "-c"});
    // The ';' runs the echo whatever the command's exit status, and read keeps the window open
    // until a line is entered. For ls the script is: ls;echo "Command COMPLETE";read
    // dummy_read_var
    args.push_back(std::string(command.c_str()) +
                   ";echo \"Command COMPLETE\";read dummy_read_var");
    // Success means the terminal was started; a failure of the command inside it shows only in its
    // window.
    if (!spawnDetached((haveKonsole ? konsole : rxvt).c_str(), args))
        VtErrorf("Unable to execute command \"%s\".", command.c_str());
}

bool VtUserName(VtStr* loginName, VtStr* fullName) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no size, so a starting size is chosen here.
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry;
    passwd* result = nullptr;
    int error;
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats, for
    // example 1024, 2048, 4096.
    while ((error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result)) ==
           ERANGE)
        buffer.resize(buffer.size() * 2);
    // A user without an entry gives error 0 with a null result, so both are tested.
    if (error != 0 || !result) return false;
    // The strings in entry point into buffer, which is gone once this function returns.
    if (loginName) *loginName = entry.pw_name;
    if (fullName) *fullName = entry.pw_gecos;
    return true;
}

VtStr VtHostName() {
    char name[80] = {};
    gethostname(name, sizeof name);
    // gethostname need not terminate a name it had to cut, so the last of the 80 bytes is forced
    // to zero.
    name[sizeof name - 1] = '\0';
    return VtStr(name);
}
