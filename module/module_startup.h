// Module start-up and tear-down: the order of initialisation at load, and the attach and detach
// steps that bind the module's texts to it and let them go.
#pragma once

#include "platform/com/module.h"

namespace kalvex {

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

BOOL DllMain(HMODULE instance, DWORD reason, void* reserved);

}  // namespace kalvex
