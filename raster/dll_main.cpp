// The library's load entry on Windows: loading and unloading the filter has
// no effect, and every reason it is called with is answered with success.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
