// Calls that came with Windows Vista, linked with the shared runtime DLL: the
// import check must reject it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main()
{
    CONDITION_VARIABLE cv;
    InitializeConditionVariable(&cv);
    return static_cast<int>(GetTickCount64() & 1u);
}
