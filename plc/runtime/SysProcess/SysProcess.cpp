/*
 * Runs external programs for the runtime. At hook 3, read_policy loads the command policy: either
 * allow-all, or a list of permitted first words kept in a static pool. SysProcessCheckCommand
 * tests command lines against that policy before SysProcessExecuteCommand2 runs them through
 * /bin/sh and collects their output. SysProcessExecuteCommand either hands a document to xdg-open
 * or runs the line through the shell and returns its exit code. Process handles point to heap
 * records, and the priority calls map runtime priorities onto nice values in four classes.
 */
#include "plc/runtime/SysProcess/SysProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/component.h"

extern char** environ;

namespace {
constexpr const char* proc_tag = "SysProcess";
constexpr RTS_SIZE command_size = 80;

// There is one record per handle. own is 1 only for the caller's own process, which is never
// signalled. reaped is set once waitpid has collected the child; after that, status holds its wait
// status and the pid is not waited for again.
struct ProcessRecord {
  pid_t pid;
  RTS_UI32 own;
  bool reaped;
  int status;
};

// The policy read at hook 3: allow-all, or the listed first words in a pool.
alignas(8) RTS_UI8 command_memory[MEMPOOL_HEADER_SIZE + 8 * MemPoolBlockStride(command_size)];
// Stays invalid until read_policy creates the pool and again after CH_EXIT2. While it is invalid,
// only allow_all lets a command through.
RTS_HANDLE command_pool = RTS_INVALID_HANDLE;
bool allow_all = false;

// A handle is the record pointer itself. Null or invalid handles map to null, which each caller
// turns into ERR_PARAMETER.
ProcessRecord* proc_record_of(RTS_HANDLE h) { return rts_null_or_invalid(h) ? nullptr : static_cast<ProcessRecord*>(h); }

RTS_RESULT read_policy() {
  char value[command_size];
  RTS_I32 size = 11;
  allow_all = SettgGetStringValue("SysProcess", "Command", value, &size, "", 0) == ERR_OK && std::strcmp(value, "AllowAll") == 0;
  RTS_RESULT r = ERR_OK;
  command_pool = MemPoolCreateStatic(command_size, sizeof command_memory, command_memory, &r);
  if (rts_invalid(command_pool)) return r == ERR_OK ? ERR_NOMEMORY : r;
  for (int i = 0;; ++i) {
    char key[32];
    CMUtlsnprintf(key, sizeof key, "%s.%d", "Command", i);
    size = sizeof value;
    if (SettgGetStringValue("SysProcess", key, value, &size, "", 0) != ERR_OK) {
      if (i == 0) continue;  // a missing Command.0 is passed over
      return ERR_OK;
    }
    auto* block = static_cast<char*>(MemPoolGetBlock2(command_pool, 1, proc_tag, nullptr));
    if (block == nullptr) return ERR_NOMEMORY;
    CMUtlSafeStrCpy(block, command_size, value);
    MemPoolAppendUsedBlock(block);
  }
}

// The one "%NAME%" of a text replaced by its value, when the variable exists.
std::string proc_expand(const char* text) {
  // Only the first pair of percent signs is looked at: in %HOME%/a/%X%, only HOME is replaced. A
  // missing closing sign or an unknown variable leaves the text as given.
  std::string t(text);
  std::size_t a = t.find('%'), b = a == std::string::npos ? a : t.find('%', a + 1);
  if (b == std::string::npos) return t;
  const char* value = std::getenv(t.substr(a + 1, b - a - 1).c_str());
  if (value == nullptr) return t;
  // The value whole: a cut one would name another file or folder.
  return t.substr(0, a) + value + t.substr(b + 1);
}

// Runs the command through the shell; its output comes back through a pipe when asked for.
pid_t spawn_shell(const std::string& command, int* output) {
  int link[2] = {-1, -1};
  // The pipe is close-on-exec, so it is not inherited through exec. The dup2 copies onto stdout
  // and stderr do not carry that flag and stay open in the shell.
  if (output && pipe2(link, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, link[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, link[1], STDERR_FILENO);
  }
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    // Closing the parent's write end lets read see end of file once the command and its children
    // have closed theirs.
    close(link[1]);
    if (pid < 0) close(link[0]);
    *output = pid < 0 ? -1 : link[0];
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  // The wait is retried when a signal interrupts it. A child ended by a signal gives -1 instead of
  // an exit code.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

RTS_RESULT SysProcessCheckCommand(const char* command) {
  if (command == nullptr) return ERR_PARAMETER;
  // Allow-all passes any line and skips the character test below. Otherwise an empty or missing
  // list refuses everything.
  if (allow_all) return ERR_OK;
  if (rts_invalid(command_pool) || MemPoolGetFirstBlock(command_pool, nullptr) == nullptr) return ERR_NO_ACCESS;
  // Only these characters: no separators, pipes or substitutions can join a second command.
  for (const char* c = command; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && !std::strchr(" .-+_:/\\>\"", *c)) return ERR_NO_ACCESS;
  // The first word runs up to the first whitespace, is cut to 79 characters, and must equal a
  // listed entry exactly. Example: ls -l /tmp is checked as ls, while ls;rm is already refused
  // because of its semicolon.
  std::string first(command, std::min<RTS_SIZE>(std::strcspn(command, " \t\r\n\v\f"), command_size - 1));
  for (void* b = MemPoolGetFirstBlock(command_pool, nullptr); b; b = MemPoolGetNextBlock(command_pool, b, nullptr))
    if (first == static_cast<const char*>(b)) return ERR_OK;
  return ERR_NO_ACCESS;
}

RTS_SIZE SysProcessExecuteCommand2(const char* command, char* output, RTS_SIZE size, RTS_RESULT* result) {
  if (command == nullptr || output == nullptr || size == 0) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  RTS_RESULT allowed = SysProcessCheckCommand(command);
  if (allowed != ERR_OK) {
    rts_set_result(result, allowed);
    return 0;
  }
  int pipe_in = -1;
  pid_t pid = spawn_shell(command, &pipe_in);
  if (pid < 0) {
    rts_set_result(result, ERR_FAILED);
    return 0;
  }
  // Everything is read, so the command never blocks on a full pipe; what does not fit is dropped.
  RTS_SIZE stored = 0;
  char chunk[4096];
  // Example: with size 10 and 25 bytes of output, 9 bytes are kept and the rest is read and
  // dropped. The return is 10, the stored bytes plus the terminator.
  for (ssize_t n; (n = read(pipe_in, chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    RTS_SIZE take = std::min<RTS_SIZE>(RTS_SIZE(n), size - 1 - stored);
    std::memcpy(output + stored, chunk, take);
    stored += take;
  }
  close(pipe_in);
  output[stored] = 0;
  // The exit code is not looked at; the result is ERR_OK once the command has run and ended.
  wait_for(pid);
  rts_set_result(result, ERR_OK);
  return stored + 1;
}

RTS_I32 SysProcessExecuteCommand(const char* command, RTS_RESULT* result) {
  if (command == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  // A document (a file name with an extension) is opened with the desktop's opener.
  if (std::strchr(command, '.')) {
    // The first word is taken up to a blank, or whole between double quotes. What follows, after
    // any blanks, becomes the parameters.
    const char* c = command + std::strspn(command, " \t");
    std::string file, parameters;
    if (*c == '"') {
      const char* end = std::strchr(c + 1, '"');
      file.assign(c + 1, end ? end : c + std::strlen(c));
      parameters = end ? end + 1 + std::strspn(end + 1, " \t") : "";
    } else {
      RTS_SIZE n = std::strcspn(c, " \t");
      file.assign(c, n);
      parameters = c + n + std::strspn(c + n, " \t");
    }
    bool document = !file.empty() && file.find('.') != std::string::npos &&
                    (parameters.empty() || parameters.find('.') != std::string::npos);
    if (document) {
      std::string target = proc_expand(file.c_str());
      // A document path over the platform's limit is refused, never opened under a cut name.
      if (target.size() >= PATH_MAX) {
        rts_set_result(result, ERR_BUFFERSIZE);
        return 0;
      }
      const char* argv[] = {"xdg-open", target.c_str(), nullptr};
      pid_t pid = -1;
      bool opened = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
                    wait_for(pid) == 0;
      rts_set_result(result, opened ? ERR_OK : ERR_FAILED);
      return opened ? 1 : 0;
    }
  }
  // Other lines run through the shell with %NAME% expanded. The return is the shell's exit code,
  // or -1 when the shell could not start or was ended by a signal, and the result stays ERR_OK
  // either way.
  pid_t pid = spawn_shell(proc_expand(command), nullptr);
  rts_set_result(result, ERR_OK);
  return pid < 0 ? -1 : wait_for(pid);
}

namespace {
ProcessRecord* proc_new_record(pid_t pid, RTS_UI32 own, RTS_RESULT* result) {
  // The record comes zero-filled from SysMemAllocData and must go back through SysMemFreeData.
  auto* record = static_cast<ProcessRecord*>(SysMemAllocData(proc_tag, sizeof(ProcessRecord), nullptr));
  if (record) *record = {pid, own, false, 0};
  rts_set_result(result, record ? ERR_OK : ERR_NOMEMORY);
  return record;
}

// The arguments as a command line splits them: blanks separate, double quotes group, and a
// backslash before a double quote keeps it. No shell sees them, so ';' or '$(...)' stay text.
std::vector<std::string> split_arguments(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Example: the line a "b c" \"d gives the words a, then b c, then "d. A bare pair of double
    // quotes still yields one empty word.
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      word += '"';
      ++i;
      any = true;
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      // Only a word that has taken a character or a quote is kept, so runs of blanks make no empty
      // words.
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}
}  // namespace

RTS_HANDLE SysProcessCreate(const char* program, const char* arguments, RTS_UI32 flags, RTS_RESULT* result) {
  if (program == nullptr || arguments == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  // The record exists before the spawn so that posix_spawn can write the child's pid straight into
  // it.
  ProcessRecord* record = proc_new_record(0, 0, result);
  if (record == nullptr) return RTS_INVALID_HANDLE;
  // A suspended process stops itself before its program replaces the small starter.
  std::vector<std::string> words{"/bin/sh", "-c",
                                 (flags & SYSPROCESS_CREATEFLAG_SUSPENDED) ? "kill -STOP $$; exec \"$0\" \"$@\""
                                                                           : "exec \"$0\" \"$@\"",
                                 proc_expand(program)};
  // The shell gets the program as $0 and each split argument as a separate positional parameter,
  // and exec "$0" "$@" replaces the shell with the program without splitting them again. With the
  // suspended flag, the shell first stops itself with SIGSTOP, and the SIGCONT from
  // SysProcessResume lets it go on to exec. No other flag changes anything here.
  for (std::string& w : split_arguments(proc_expand(arguments))) words.push_back(std::move(w));
  std::vector<char*> argv;
  // These pointers point into words, which must outlive the posix_spawn call below.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (posix_spawn(&record->pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) {
    SysMemFreeData(proc_tag, record);
    rts_set_result(result, ERR_FAILED);
    return RTS_INVALID_HANDLE;
  }
  return record;
}

RTS_RESULT SysProcessResume(RTS_HANDLE process) {
  ProcessRecord* p = proc_record_of(process);
  if (p == nullptr || p->own) return ERR_PARAMETER;
  // A suspended process has stopped itself before its program starts; wait until it has.
  int status = 0;
  // WUNTRACED waits until the child stops or ends. A child that has ended is marked reaped and
  // then counts as resumed without a signal.
  if (!p->reaped && waitpid(p->pid, &status, WUNTRACED) == p->pid && !WIFSTOPPED(status)) {
    p->reaped = true;
    p->status = status;
  }
  return p->reaped || kill(p->pid, SIGCONT) == 0 ? ERR_OK : ERR_FAILED;
}

RTS_RESULT SysProcessGetState(RTS_HANDLE process, RTS_I32* state) {
  ProcessRecord* p = proc_record_of(process);
  if (p == nullptr || state == nullptr) return ERR_PARAMETER;
  // The caller's own record always reads as running.
  if (p->own) {
    *state = PROCESS_STATE_RUNNING;
    return ERR_OK;
  }
  if (!p->reaped) {
    int status = 0;
    // WNOHANG only polls: 0 means the child still runs, and its pid means it has ended and is
    // collected now.
    pid_t r = waitpid(p->pid, &status, WNOHANG);
    if (r < 0) return ERR_FAILED;
    if (r == p->pid) {
      p->reaped = true;
      p->status = status;
    }
  }
  *state = p->reaped ? PROCESS_STATE_TERMINATED : PROCESS_STATE_RUNNING;
  return ERR_OK;
}

RTS_RESULT SysProcessTerminate(RTS_HANDLE process) {
  ProcessRecord* p = proc_record_of(process);
  if (p == nullptr) return ERR_PARAMETER;
  if (p->own) return ERR_FAILED;
  if (!p->reaped) {
    // ESRCH, a process already gone, still counts as success. The blocking wait after SIGKILL
    // collects the child so it leaves no zombie. The record is then freed, so the handle must not
    // be used again.
    if (kill(p->pid, SIGKILL) != 0 && errno != ESRCH) return ERR_FAILED;
    waitpid(p->pid, nullptr, 0);
  }
  SysMemFreeData(proc_tag, p);
  return ERR_OK;
}

RTS_HANDLE SysProcessGetCurrentHandle(RTS_RESULT* result) {
  // Each call allocates a fresh record with own set. It must be released with
  // SysProcessFreeHandle, and Resume and Terminate refuse it.
  ProcessRecord* record = proc_new_record(getpid(), 1, result);
  return record ? static_cast<RTS_HANDLE>(record) : RTS_INVALID_HANDLE;
}

RTS_RESULT SysProcessFreeHandle(RTS_HANDLE process) {
  ProcessRecord* p = proc_record_of(process);
  if (p == nullptr) return ERR_PARAMETER;
  // A child that still runs is left to run; one that ended is collected so it leaves no zombie.
  if (!p->own && !p->reaped) waitpid(p->pid, nullptr, WNOHANG);
  SysMemFreeData(proc_tag, p);
  return ERR_OK;
}

namespace {
// Priority classes onto nice values; raising above the process's own needs privileges.
struct PriorityClass {
  RTS_UI32 below;  // runtime priorities below this value take the class
  int nice;
  // The value that SysProcessGetPriority reports for this class's nice value.
  RTS_UI32 readBack;
};
// Example: priority 32 gives nice -15, 64 gives -10, 128 gives 0, and anything from 160 up gives
// 19.
const PriorityClass proc_classes[] = {{64, -15, 32}, {96, -10, 64}, {160, 0, 255}, {256, 19, 255}};
}  // namespace

RTS_RESULT SysProcessSetPriority(RTS_HANDLE process, RTS_UI32 priority) {
  ProcessRecord* p = proc_record_of(process);
  if (p == nullptr) return ERR_PARAMETER;
  const PriorityClass* c = proc_classes;
  while (c != &proc_classes[3] && priority >= c->below) ++c;
  // Reading back loses detail: priority 128 sets nice 0, which SysProcessGetPriority reports as
  // 255.
  return setpriority(PRIO_PROCESS, id_t(p->pid), c->nice) == 0 ? ERR_OK : ERR_FAILED;
}

RTS_RESULT SysProcessGetPriority(RTS_HANDLE process, RTS_UI32* priority) {
  ProcessRecord* p = proc_record_of(process);
  if (p == nullptr || priority == nullptr) return ERR_PARAMETER;
  // errno is cleared first because -1 is both a valid nice value and the error return of
  // getpriority.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, id_t(p->pid));
  if (errno != 0) return ERR_FAILED;
  for (const PriorityClass& c : proc_classes)
    if (nice == c.nice) {
      *priority = c.readBack;
      return ERR_OK;
    }
  // A nice value not in the table, such as 5, has no runtime priority and fails.
  return ERR_FAILED;
}

RTS_UI32 SysProcessGetOSId(RTS_HANDLE process, RTS_RESULT* result) {
  ProcessRecord* p = proc_record_of(process);
  rts_set_result(result, p ? ERR_OK : ERR_PARAMETER);
  return p ? RTS_UI32(p->pid) : 0;
}

namespace {
// The IEC variant takes a hidden switch and turns it into SYSPROCESS_CREATEFLAG_HIDDEN.
RTS_HANDLE proc_create_iec(const char* program, const char* arguments, RTS_UI32 hidden, RTS_RESULT* result) {
  return SysProcessCreate(program, arguments, hidden ? SYSPROCESS_CREATEFLAG_HIDDEN : 0, result);
}

constexpr RTS_UI32 PROC_V = 0x03050700;
const CMP_EXT_FUNCTION_REF proc_iec_exports[] = {
    RTS_IEC_EXPORT("sysprocessterminate", SysProcessTerminate, 0, PROC_V),
    RTS_IEC_EXPORT("sysprocesssetpriority", SysProcessSetPriority, 0, PROC_V),
    RTS_IEC_EXPORT("sysprocessresume", SysProcessResume, 0, PROC_V),
    RTS_IEC_EXPORT("sysprocessgetstate", SysProcessGetState, 0, PROC_V),
    RTS_IEC_EXPORT("sysprocessgetpriority", SysProcessGetPriority, 0, PROC_V),
    RTS_IEC_EXPORT("sysprocessgetosid", SysProcessGetOSId, 0, PROC_V),
    RTS_IEC_EXPORT("sysprocessgetcurrenthandle", SysProcessGetCurrentHandle, 0, PROC_V),
    RTS_IEC_EXPORT("sysprocessfreehandle", SysProcessFreeHandle, 0, PROC_V),
    RTS_IEC_EXPORT("sysprocessexecutecommand2", SysProcessExecuteCommand2, 0, PROC_V),
    RTS_IEC_EXPORT("sysprocessexecutecommand", SysProcessExecuteCommand, 0, PROC_V),
    RTS_IEC_EXPORT("sysprocesscreate2", SysProcessCreate, 0, PROC_V),
    RTS_IEC_EXPORT("sysprocesscreate", proc_create_iec, 0, PROC_V),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF proc_c_exports[] = {
    RTS_C_EXPORT(SysProcessExecuteCommand2), RTS_C_EXPORT(SysProcessExecuteCommand), RTS_C_EXPORT(SysProcessCreate),
    RTS_C_EXPORT(SysProcessResume), RTS_C_EXPORT(SysProcessTerminate), RTS_C_EXPORT(SysProcessGetCurrentHandle),
    RTS_C_EXPORT(SysProcessFreeHandle), RTS_C_EXPORT(SysProcessGetState), RTS_C_EXPORT(SysProcessSetPriority),
    RTS_C_EXPORT(SysProcessGetPriority), RTS_C_EXPORT(SysProcessGetOSId), RTS_END_EXPORTS,
};

RTS_RESULT proc_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    // BasePriority names map to runtime priorities: Realtime 32 gives nice -15, High 64 gives -10,
    // Normal 128 gives 0 and Low 192 gives 19. A missing or unknown name leaves the priority
    // alone, and a refused change is not reported.
    case CH_INIT2: {
      char value[21];
      RTS_I32 size = sizeof value;
      if (SettgGetStringValue("SysProcess", "BasePriority", value, &size, "", 0) != ERR_OK) return ERR_OK;
      const std::pair<const char*, RTS_UI32> names[] = {{"Realtime", 32}, {"High", 64}, {"Normal", 128}, {"Low", 192}};
      for (auto [name, priority] : names) {
        if (std::strcmp(value, name) != 0) continue;
        RTS_HANDLE self = SysProcessGetCurrentHandle(nullptr);
        SysProcessSetPriority(self, priority);
        SysProcessFreeHandle(self);
      }
      return ERR_OK;
    }
    case CH_INIT3: return read_policy();
    // Deleting the pool and clearing allow_all leaves every command refused until the policy is
    // read again.
    case CH_EXIT2:
      if (!rts_invalid(command_pool)) MemPoolDelete(command_pool, proc_tag);
      command_pool = RTS_INVALID_HANDLE;
      allow_all = false;
      return ERR_OK;
    default: return ERR_OK;
  }
}
ComponentDescription proc_description{"SysProcess", CMPID_SysProcess, RTS_VERSION, proc_iec_exports, proc_c_exports, &proc_hook};
}  // namespace

RTS_RESULT SysProcess__Entry(CMInitStruct* init) { return RtsComponent<proc_description>::Entry(init); }
