// CPUID as the game expects to see it: a Pentium without MMX, so it takes its plain
// x87 paths whatever the host offers.
#include "runtime/module_interface.h"

extern "C" void x86_cpuid(void) {
    switch (R.eax) {
    case 0:
        R.eax = 1;  // highest leaf
        R.ebx = 0x756E6547u;  // "Genu"
        R.edx = 0x49656E69u;  // "ineI"
        R.ecx = 0x6C65746Eu;  // "ntel"
        break;
    case 1:
        R.eax = 0x543;  // family 5, model 4, stepping 3
        R.ebx = 0;
        R.ecx = 0;
        R.edx = 0x1BF;  // FPU VME DE PSE TSC MSR MCE CX8
        break;
    default:
        R.eax = R.ebx = R.ecx = R.edx = 0;
        break;
    }
}
