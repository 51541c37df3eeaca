# Reads an executable's import table with objdump -p and checks that it runs
# on Windows XP without anything installed: a 32-bit PE image that imports
# only DLLs every Windows since 2000 has, and none of the calls that came
# with Vista or later (the posix thread model's winpthread, for one, needs
# GetTickCount64).
#   cmake -DOBJDUMP=... -DEXE=... [-DEXPECT_PROBLEMS=a|b] -P CheckImports.cmake
# With EXPECT_PROBLEMS the program is expected to fail, with every one of the
# given texts among the problems found: this shows that the checks can fail.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed: ${err}")
endif()

set(problems "")
if(NOT dump MATCHES "file format pei-i386")
    list(APPEND problems "not a 32-bit x86 PE image")
endif()

set(system_dlls kernel32.dll msvcrt.dll shell32.dll user32.dll advapi32.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
if(NOT dlls)
    list(APPEND problems "no import table found")
endif()
foreach(entry IN LISTS dlls)
    string(REPLACE "DLL Name: " "" dll "${entry}")
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST system_dlls)
        list(APPEND problems "imports ${dll}, which Windows XP does not have")
    endif()
endforeach()

# Calls of KERNEL32 that Windows XP lacks and that a C++ runtime or a
# threading layer is known to reach for.
set(newer_calls
    GetTickCount64 InitializeConditionVariable SleepConditionVariableCS SleepConditionVariableSRW
    WakeConditionVariable WakeAllConditionVariable InitializeSRWLock AcquireSRWLockExclusive
    AcquireSRWLockShared TryAcquireSRWLockExclusive InitOnceExecuteOnce InitOnceBeginInitialize
    CreateEventExW CreateMutexExW CreateSemaphoreExW InitializeCriticalSectionEx FlsAlloc FlsGetValue
    FlsSetValue FlsFree GetFileInformationByHandleEx SetFileInformationByHandle GetFinalPathNameByHandleW
    CreateSymbolicLinkW GetCurrentProcessorNumber GetSystemTimePreciseAsFileTime GetLogicalProcessorInformation
    CompareStringEx LCMapStringEx LocaleNameToLCID GetLocaleInfoEx GetUserDefaultLocaleName
    CancelIoEx QueryFullProcessImageNameW GetErrorMode WaitOnAddress WakeByAddressSingle)
string(REGEX MATCHALL "\n[ \t]+[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+[A-Za-z_][A-Za-z0-9_@]*" rows "${dump}")
set(calls "")
foreach(row IN LISTS rows)
    string(REGEX REPLACE ".*[ \t]" "" call "${row}")
    list(APPEND calls ${call})
endforeach()
foreach(call IN LISTS newer_calls)
    if(call IN_LIST calls)
        list(APPEND problems "calls ${call}, which Windows XP lacks")
    endif()
endforeach()
list(LENGTH calls count)
if(count LESS 10)
    list(APPEND problems "only ${count} imported calls read: the import table was not understood")
endif()

if(DEFINED EXPECT_PROBLEMS)
    string(REPLACE "|" ";" EXPECT_PROBLEMS "${EXPECT_PROBLEMS}")
    if(NOT problems)
        message(FATAL_ERROR "${EXE} passed the import check, but it was expected to fail")
    endif()
    foreach(expected IN LISTS EXPECT_PROBLEMS)
        string(FIND "${problems}" "${expected}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "'${expected}' not among the problems found in ${EXE}: ${problems}")
        endif()
    endforeach()
    string(REPLACE ";" "\n  " shown "${problems}")
    message(STATUS "${EXE} fails as expected:\n  ${shown}")
elseif(problems)
    string(REPLACE ";" "\n  " shown "${problems}")
    message(FATAL_ERROR "${EXE}:\n  ${shown}")
else()
    string(REPLACE ";" ", " shown "${dlls}")
    message(STATUS "${EXE}: ${count} calls from ${shown}")
endif()
