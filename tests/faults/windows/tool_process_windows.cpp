/*
 * Starts the tool suspended with its standard handles sent to files, loads the hook library into
 * it through a remote LoadLibraryA thread, and lets it run under a plan held in a named shared
 * mapping. The harness fills the mapping and puts its name in an environment variable the child
 * inherits. After the child exits, the harness reads back what the library recorded there.
 * MainOffset finds main in the program's COFF symbol table, so the library knows where to start
 * counting.
 */
#include "faults/windows/tool_process_windows.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace insertquote::test::faults {

namespace {

// After a run times out, the process is killed and waited on again for up to the same limit.
constexpr DWORD kLoadLimitMs = 30000;
constexpr DWORD kRunLimitMs = 60000;

HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition) {
  // Inheritable, because CreateProcessA is called with handle inheritance on; shared read and
  // write, so ReadWhole can open the output files again.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Loads `library` into the suspended process by a thread of its own that
// calls LoadLibraryA there; the library's start hooks the program.
bool LoadInto(HANDLE process, const std::string& library) {
  // The path must be in the child's memory, because the remote thread's argument is a pointer
  // there; size + 1 carries the terminating zero.
  void* remote = VirtualAllocEx(process, nullptr, library.size() + 1, MEM_COMMIT | MEM_RESERVE,
                                PAGE_READWRITE);
  if (remote == nullptr) return false;
  bool loaded = false;
  if (WriteProcessMemory(process, remote, library.c_str(), library.size() + 1, nullptr)) {
    const auto load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
    const HANDLE thread = CreateRemoteThread(process, nullptr, 0, load, remote, 0, nullptr);
    if (thread != nullptr) {
      DWORD module = 0;
      // The exit code is LoadLibraryA's result; zero means the load failed, including when DllMain
      // returned FALSE because Install could not hook.
      loaded = WaitForSingleObject(thread, kLoadLimitMs) == WAIT_OBJECT_0 &&
               GetExitCodeThread(thread, &module) && module != 0;
      CloseHandle(thread);
    }
  }
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  return loaded;
}

}  // namespace

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  // The close runs even after a failed or short write, so the handle is always released.
  return CloseHandle(file) && whole;
}

std::uint32_t MainOffset(const std::string& program) {
  const std::string image = ReadWhole(program);
  if (image.size() < sizeof(IMAGE_DOS_HEADER)) return 0;
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, image.data(), sizeof dos);
  // e_lfanew points at the four-byte PE signature, which sits just before the file header.
  const std::size_t file_header_at = static_cast<std::size_t>(dos.e_lfanew) + 4;
  if (file_header_at + sizeof(IMAGE_FILE_HEADER) > image.size()) return 0;
  IMAGE_FILE_HEADER file;
  std::memcpy(&file, image.data() + file_header_at, sizeof file);
  const std::size_t sections_at = file_header_at + sizeof file + file.SizeOfOptionalHeader;
  const std::size_t symbols_at = file.PointerToSymbolTable;
  // Each symbol record is 18 bytes, and the string table follows them directly: 100 symbols at
  // 0x2000 put the strings at 0x2000 + 1800.
  const std::size_t strings_at = symbols_at + std::size_t{18} * std::size_t{file.NumberOfSymbols};
  if (symbols_at == 0 || strings_at > image.size()) return 0;
  // The C name of main: 32-bit Windows puts an underscore before C names.
  const char* const wanted = sizeof(void*) == 8 ? "main" : "_main";
  for (std::size_t i = 0; i < file.NumberOfSymbols; ++i) {
    const char* entry = image.data() + symbols_at + 18 * i;
    std::string name;
    std::uint32_t zeroes = 0, string_offset = 0, value = 0;
    std::memcpy(&zeroes, entry, 4);
    std::memcpy(&string_offset, entry + 4, 4);
    // A name of up to eight bytes sits inline and may lack a terminating zero, hence strnlen; a
    // longer name has four zero bytes, then an offset into the string table.
    if (zeroes != 0) {
      name.assign(entry, strnlen(entry, 8));
    } else if (strings_at + string_offset < image.size()) {
      name = image.c_str() + strings_at + string_offset;
    }
    std::memcpy(&value, entry + 8, 4);
    std::int16_t section = 0;
    std::memcpy(&section, entry + 12, 2);
    const auto storage_class = static_cast<unsigned char>(entry[16]);
    const auto auxiliaries = static_cast<unsigned char>(entry[17]);
    if (name == wanted && storage_class == IMAGE_SYM_CLASS_EXTERNAL && section > 0 &&
        section <= file.NumberOfSections) {
      IMAGE_SECTION_HEADER header;
      std::memcpy(
          &header,
          image.data() + sections_at + sizeof header * static_cast<std::size_t>(section - 1),
          sizeof header);
      // The value is main's offset within its section, so adding the section's address gives the
      // offset from the load address: 0x1000 + 0x2A0 = 0x12A0.
      return header.VirtualAddress + value;
    }
    // Auxiliary records follow their symbol and are skipped, so they are never read as symbols.
    i += auxiliaries;
  }
  return 0;
}

ToolRun RunWithPlan(const std::string& program, const std::string& command_line,
                    const std::string& library, const std::string& scratch,
                    const SharedPlan& plan) {
  ToolRun run;
  char mapping_name[64];
  // The process id plus a counter gives each run its own mapping name, across both repeated runs
  // and harness processes.
  static unsigned serial = 0;
  wsprintfA(mapping_name, "insertquote-fault-plan-%lu-%u", GetCurrentProcessId(), ++serial);
  const HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            sizeof(SharedPlan), mapping_name);
  if (mapping == nullptr) return run;
  auto* shared =
      static_cast<SharedPlan*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(SharedPlan)));
  if (shared == nullptr) {
    CloseHandle(mapping);
    return run;
  }
  *shared = plan;
  // CreateProcessA gets no environment block, so the child inherits this variable; Install reads
  // it when the library loads.
  SetEnvironmentVariableA("INSERTQUOTE_FAULT_PLAN", mapping_name);

  const std::string out_path = scratch + "\\stdout.txt";
  const std::string err_path = scratch + "\\stderr.txt";
  const HANDLE in = InheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE out = InheritableFile(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = InheritableFile(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back('\0');
  // Suspended, so the library hooks the imports and main before any of the tool's own code runs.
  const BOOL created = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
  // The child holds its own inherited copies of these handles.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (created) {
    // The library sets loaded only once both the import hooks and the jump at main are in place.
    if (LoadInto(process.hProcess, library) && shared->loaded) {
      run.started = true;
      ResumeThread(process.hThread);
      if (WaitForSingleObject(process.hProcess, kRunLimitMs) == WAIT_TIMEOUT) {
        run.timed_out = true;
        TerminateProcess(process.hProcess, 255);
        WaitForSingleObject(process.hProcess, kRunLimitMs);
      }
      // After a timeout, this reads the 255 given to TerminateProcess.
      GetExitCodeProcess(process.hProcess, &run.status);
    } else {
      TerminateProcess(process.hProcess, 255);
      WaitForSingleObject(process.hProcess, kRunLimitMs);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // Copied once the process has ended, so the counts are final.
  run.plan = *shared;
  run.standard_output = ReadWhole(out_path);
  run.standard_error = ReadWhole(err_path);
  DeleteFileA(out_path.c_str());
  DeleteFileA(err_path.c_str());
  UnmapViewOfFile(shared);
  CloseHandle(mapping);
  return run;
}

}  // namespace insertquote::test::faults
