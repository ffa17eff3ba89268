// A library the fault harness loads into the tool before it runs. It puts
// hooks in the tool's own import table (wine and the system stay
// untouched), counts the tool's calls of each hooked function from the
// start of its main on, fails the one call the harness planned, and
// answers the failure box so that no display is needed.

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "faults/windows/fault_plan_windows.h"

using insertquote::test::faults::Call;
using insertquote::test::faults::CounterOf;
using insertquote::test::faults::SharedPlan;

namespace {

SharedPlan* g_plan = nullptr;
volatile LONG g_counting = 0;

// The first bytes of the tool's main, overwritten by a jump here until
// main is reached.
unsigned char* g_main = nullptr;
unsigned char g_main_bytes[16];
std::size_t g_main_patch_size = 0;

std::size_t Index(Call call) { return static_cast<std::size_t>(call); }

// Counts a call of `counter`'s function; the planned way of failing it
// when this is the planned call, Call::kCount otherwise.
Call Planned(Call counter) {
  if (!g_counting) return Call::kCount;
  const LONG n =
      InterlockedIncrement(reinterpret_cast<volatile LONG*>(&g_plan->calls[Index(counter)]));
  const auto planned = static_cast<Call>(g_plan->fail_call);
  if (planned != Call::kCount && CounterOf(planned) == counter &&
      static_cast<std::uint32_t>(n) == g_plan->fail_at) {
    g_plan->failed = 1;
    return planned;
  }
  const auto also = static_cast<Call>(g_plan->also_fail_call);
  if (also != Call::kCount && CounterOf(also) == counter &&
      static_cast<std::uint32_t>(n) == g_plan->also_fail_at) {
    g_plan->also_failed = 1;
    return also;
  }
  return Call::kCount;
}

bool Fails(Call call, DWORD error) {
  if (Planned(call) == Call::kCount) return false;
  SetLastError(error);
  return true;
}

HANDLE WINAPI HookCreateFileA(LPCSTR name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE template_file) {
  switch (Planned(Call::kCreateFileAccessDenied)) {
    case Call::kCreateFileAccessDenied:
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    case Call::kCreateFileSharingViolation:
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    default: return CreateFileA(name, access, share, security, disposition, flags, template_file);
  }
}

BOOL WINAPI HookReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                         LPOVERLAPPED overlapped) {
  if (Fails(Call::kReadFile, ERROR_READ_FAULT)) {
    if (got) *got = 0;
    return FALSE;
  }
  return ReadFile(file, buffer, size, got, overlapped);
}

BOOL WINAPI HookWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped) {
  if (Fails(Call::kWriteFile, ERROR_DISK_FULL)) {
    if (written) *written = 0;
    return FALSE;
  }
  return WriteFile(file, buffer, size, written, overlapped);
}

BOOL WINAPI HookFlushFileBuffers(HANDLE file) {
  if (Fails(Call::kFlushFileBuffers, ERROR_WRITE_FAULT)) return FALSE;
  return FlushFileBuffers(file);
}

// A close that fails still closes: the system reports an error it met
// while closing (a late write), and the handle is gone all the same.
BOOL WINAPI HookCloseHandle(HANDLE handle) {
  const bool fail = Planned(Call::kCloseHandle) != Call::kCount;
  const BOOL closed = CloseHandle(handle);
  if (!fail) return closed;
  SetLastError(ERROR_WRITE_FAULT);
  return FALSE;
}

DWORD WINAPI HookGetFileType(HANDLE file) {
  if (Fails(Call::kGetFileType, ERROR_ACCESS_DENIED)) return FILE_TYPE_UNKNOWN;
  return GetFileType(file);
}

BOOL WINAPI HookGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  if (Fails(Call::kGetFileInformationByHandle, ERROR_ACCESS_DENIED)) return FALSE;
  return GetFileInformationByHandle(file, info);
}

DWORD WINAPI HookGetFinalPathNameByHandleA(HANDLE file, LPSTR path, DWORD size, DWORD flags) {
  if (Fails(Call::kGetFinalPathNameByHandle, ERROR_NOT_ENOUGH_MEMORY)) return 0;
  return GetFinalPathNameByHandleA(file, path, size, flags);
}

BOOL WINAPI HookSetFileAttributesA(LPCSTR name, DWORD attributes) {
  if (Fails(Call::kSetFileAttributes, ERROR_ACCESS_DENIED)) return FALSE;
  return SetFileAttributesA(name, attributes);
}

BOOL WINAPI HookMoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  switch (Planned(Call::kMoveFileExAccessDenied)) {
    case Call::kMoveFileExAccessDenied: SetLastError(ERROR_ACCESS_DENIED); return FALSE;
    case Call::kMoveFileExWriteProtect: SetLastError(ERROR_WRITE_PROTECT); return FALSE;
    default: return MoveFileExA(from, to, flags);
  }
}

BOOL WINAPI HookDeleteFileA(LPCSTR name) {
  if (Fails(Call::kDeleteFile, ERROR_ACCESS_DENIED)) return FALSE;
  return DeleteFileA(name);
}

DWORD WINAPI HookGetTempPathA(DWORD size, LPSTR path) {
  if (Fails(Call::kGetTempPath, ERROR_ENVVAR_NOT_FOUND)) return 0;
  return GetTempPathA(size, path);
}

UINT WINAPI HookGetTempFileNameA(LPCSTR directory, LPCSTR prefix, UINT unique, LPSTR name) {
  if (Fails(Call::kGetTempFileName, ERROR_ACCESS_DENIED)) return 0;
  return GetTempFileNameA(directory, prefix, unique, name);
}

BOOL WINAPI HookSetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position,
                                 DWORD method) {
  if (Fails(Call::kSetFilePointerEx, ERROR_NEGATIVE_SEEK)) return FALSE;
  return SetFilePointerEx(file, distance, position, method);
}

void* __cdecl HookMalloc(std::size_t size) {
  if (Planned(Call::kMalloc) != Call::kCount) {
    errno = ENOMEM;
    return nullptr;
  }
  return std::malloc(size);
}

void* __cdecl HookCalloc(std::size_t count, std::size_t size) {
  if (Planned(Call::kCalloc) != Call::kCount) {
    errno = ENOMEM;
    return nullptr;
  }
  return std::calloc(count, size);
}

void* __cdecl HookRealloc(void* block, std::size_t size) {
  if (Planned(Call::kRealloc) != Call::kCount) {
    errno = ENOMEM;
    return nullptr;
  }
  return std::realloc(block, size);
}

// The failure box: its text is kept for the harness, and it is answered
// at once.
int WINAPI HookMessageBoxA(HWND, LPCSTR text, LPCSTR title, UINT) {
  ++g_plan->boxes;
  lstrcpynA(g_plan->box_text, text ? text : "", sizeof g_plan->box_text);
  lstrcpynA(g_plan->box_title, title ? title : "", sizeof g_plan->box_title);
  return IDOK;
}

struct Hook {
  const char* module;
  const char* name;
  void* hook;
};

const Hook kHooks[] = {
    {"kernel32.dll", "CreateFileA", reinterpret_cast<void*>(&HookCreateFileA)},
    {"kernel32.dll", "ReadFile", reinterpret_cast<void*>(&HookReadFile)},
    {"kernel32.dll", "WriteFile", reinterpret_cast<void*>(&HookWriteFile)},
    {"kernel32.dll", "FlushFileBuffers", reinterpret_cast<void*>(&HookFlushFileBuffers)},
    {"kernel32.dll", "CloseHandle", reinterpret_cast<void*>(&HookCloseHandle)},
    {"kernel32.dll", "GetFileType", reinterpret_cast<void*>(&HookGetFileType)},
    {"kernel32.dll", "GetFileInformationByHandle",
     reinterpret_cast<void*>(&HookGetFileInformationByHandle)},
    {"kernel32.dll", "GetFinalPathNameByHandleA",
     reinterpret_cast<void*>(&HookGetFinalPathNameByHandleA)},
    {"kernel32.dll", "SetFileAttributesA", reinterpret_cast<void*>(&HookSetFileAttributesA)},
    {"kernel32.dll", "MoveFileExA", reinterpret_cast<void*>(&HookMoveFileExA)},
    {"kernel32.dll", "DeleteFileA", reinterpret_cast<void*>(&HookDeleteFileA)},
    {"kernel32.dll", "GetTempPathA", reinterpret_cast<void*>(&HookGetTempPathA)},
    {"kernel32.dll", "GetTempFileNameA", reinterpret_cast<void*>(&HookGetTempFileNameA)},
    {"kernel32.dll", "SetFilePointerEx", reinterpret_cast<void*>(&HookSetFilePointerEx)},
    {"msvcrt.dll", "malloc", reinterpret_cast<void*>(&HookMalloc)},
    {"msvcrt.dll", "calloc", reinterpret_cast<void*>(&HookCalloc)},
    {"msvcrt.dll", "realloc", reinterpret_cast<void*>(&HookRealloc)},
    {"user32.dll", "MessageBoxA", reinterpret_cast<void*>(&HookMessageBoxA)},
};

bool WriteCode(void* where, const void* bytes, std::size_t size) {
  DWORD old = 0;
  if (!VirtualProtect(where, size, PAGE_EXECUTE_READWRITE, &old)) return false;
  std::memcpy(where, bytes, size);
  VirtualProtect(where, size, old, &old);
  return FlushInstructionCache(GetCurrentProcess(), where, size) != FALSE;
}

// Points the tool's import table entries for the hooked functions at the
// hooks.
void HookImports(unsigned char* image) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return;
  for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(image + imports.VirtualAddress);
       module->Name != 0; ++module) {
    const char* module_name = reinterpret_cast<const char*>(image + module->Name);
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(image + module->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(image + module->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + names->u1.AddressOfData);
      for (const Hook& hook : kHooks) {
        if (lstrcmpiA(module_name, hook.module) != 0 ||
            std::strcmp(reinterpret_cast<const char*>(by_name->Name), hook.name) != 0) {
          continue;
        }
        auto value = reinterpret_cast<decltype(slots->u1.Function)>(hook.hook);
        WriteCode(&slots->u1.Function, &value, sizeof value);
      }
    }
  }
}

}  // namespace

// Reached from the jump put at the start of the tool's main: puts main's
// own bytes back, starts counting, and returns where main starts.
extern "C" void* ArmAtMain() {
  WriteCode(g_main, g_main_bytes, g_main_patch_size);
  g_plan->main_reached = 1;
  InterlockedExchange(&g_counting, 1);
  return g_main;
}

// Saves main's arguments, arms, and goes on into main as if called there.
#if defined(__x86_64__)
asm(".globl MainHook\n"
    "MainHook:\n"
    "  push %rcx\n  push %rdx\n  push %r8\n  push %r9\n"
    "  sub $40, %rsp\n"
    "  call ArmAtMain\n"
    "  add $40, %rsp\n"
    "  pop %r9\n  pop %r8\n  pop %rdx\n  pop %rcx\n"
    "  jmp *%rax\n");
#else
asm(".globl _MainHook\n"
    "_MainHook:\n"
    "  pushal\n"
    "  call _ArmAtMain\n"
    "  movl %eax, 28(%esp)\n"  // into the saved eax, restored below
    "  popal\n"
    "  jmp *%eax\n");
#endif
extern "C" void MainHook();

namespace {

bool HookMain(unsigned char* image) {
  g_main = image + g_plan->main_offset;
  const auto target = reinterpret_cast<std::uintptr_t>(&MainHook);
  unsigned char jump[16];
#if defined(__x86_64__)
  jump[0] = 0x48;  // mov rax, target
  jump[1] = 0xB8;
  std::memcpy(jump + 2, &target, 8);
  jump[10] = 0xFF;  // jmp rax
  jump[11] = 0xE0;
  g_main_patch_size = 12;
#else
  jump[0] = 0xB8;  // mov eax, target
  std::memcpy(jump + 1, &target, 4);
  jump[5] = 0xFF;  // jmp eax
  jump[6] = 0xE0;
  g_main_patch_size = 7;
#endif
  std::memcpy(g_main_bytes, g_main, g_main_patch_size);
  return WriteCode(g_main, jump, g_main_patch_size);
}

bool Install() {
  char name[128];
  const DWORD n = GetEnvironmentVariableA("INSERTQUOTE_FAULT_PLAN", name, sizeof name);
  if (n == 0 || n >= sizeof name) return false;
  const HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
  if (mapping == nullptr) return false;
  g_plan =
      static_cast<SharedPlan*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(SharedPlan)));
  if (g_plan == nullptr) return false;
  auto* image = reinterpret_cast<unsigned char*>(GetModuleHandleA(nullptr));
  HookImports(image);
  if (!HookMain(image)) return false;
  g_plan->loaded = 1;
  return true;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // A library that cannot hook fails to load, and the harness stops.
  if (reason == DLL_PROCESS_ATTACH) return Install() ? TRUE : FALSE;
  return TRUE;
}
