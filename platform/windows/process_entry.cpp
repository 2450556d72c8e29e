// Process entry of the Windows GUI executable: SDL builds the UTF-8 argument vector from
// the system's command line and runs SDL_main.
#include <windows.h>

#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED
#include <SDL3/SDL_main.h>

extern "C" int SDL_main(int argc, char* argv[]);

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return SDL_RunApp(0, nullptr, SDL_main, nullptr); }
