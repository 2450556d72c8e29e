// The entry stubs through which host code (the native functions) runs a game function:
// f_<va> runs the module's function at that address, f_<va>_t the plain translated body
// of a natively hooked function. Each binds its address once, on first call.
#pragma once

#include "platform/export.h"

// Guest addresses (eight lower-case hex digits) of the f_<va> stubs.
#define SKARVEL_ENTRY_STUBS(X) \
    X(00403a80) \
    X(004099a0) \
    X(0040c7e0) \
    X(0040ca80) \
    X(00419d60) \
    X(00419ee0) \
    X(0041dde0) \
    X(0041e000) \
    X(0041e1b0) \
    X(0041e2b0) \
    X(0041e380) \
    X(0042f650) \
    X(00458ce0) \
    X(00458da0) \
    X(0045a2e0) \
    X(0045ca00) \
    X(0045cb00) \
    X(0045f290) \
    X(00461aa0) \
    X(00461f70) \
    X(00462110) \
    X(00465fa0) \
    X(004660f0) \
    X(00466940) \
    X(00466a80) \
    X(00466d70) \
    X(00467930) \
    X(00467b30) \
    X(004683e0) \
    X(00469c60) \
    X(0046b120) \
    X(0046bdc0) \
    X(0046c7a0) \
    X(0046ca10) \
    X(0046cb40) \
    X(0046cd20) \
    X(0046e8b0) \
    X(00472800) \
    X(00473540) \
    X(00476700) \
    X(004767b0) \
    X(0048e180) \
    X(00492b10) \
    X(00492c20) \
    X(00493490) \
    X(00497080) \
    X(00497e40) \
    X(0049a160) \
    X(0049b0e0) \
    X(0049b2c0) \
    X(0049b7f0) \
    X(0049c590) \
    X(0049ca70) \
    X(0049d0f0) \
    X(004b2bb0) \
    X(004b2ea0) \
    X(004b85c0)

// Guest addresses of the f_<va>_t stubs.
#define SKARVEL_FALLBACK_STUBS(X) \
    X(00403710) \
    X(00403740) \
    X(004039c0) \
    X(00403a20) \
    X(00403a80) \
    X(0040c7e0) \
    X(0040c960) \
    X(0040ce60) \
    X(0040d3b0) \
    X(0040fd40) \
    X(00410010) \
    X(00419d60) \
    X(00419ee0) \
    X(0041dde0) \
    X(0041e1b0) \
    X(0041e2b0) \
    X(0041e380) \
    X(00422540) \
    X(00422b90) \
    X(0042f650) \
    X(0043ede0) \
    X(0043f0f0) \
    X(00458b80) \
    X(0045b4e0) \
    X(00461aa0) \
    X(00464190) \
    X(00466a80) \
    X(00467930) \
    X(00469c60) \
    X(0046b120) \
    X(0046bdc0) \
    X(0046bf80) \
    X(0046c970) \
    X(0046cd20) \
    X(0046e8b0) \
    X(00473a90) \
    X(00485e50) \
    X(0048e180) \
    X(00490220) \
    X(00490b90) \
    X(00492b10) \
    X(00493490) \
    X(00493820) \
    X(00495bd0) \
    X(00497080) \
    X(00497d60) \
    X(00497e40) \
    X(0049a160) \
    X(0049b2c0) \
    X(0049b7f0) \
    X(0049c110) \
    X(0049c590) \
    X(0049ca70) \
    X(004b0f60) \
    X(004b32d0) \
    X(004b3400) \
    X(004b8800) \
    X(004c5e9d)

#define SKARVEL_DECLARE_STUB(va) extern "C" SKARVEL_API void f_##va();
#define SKARVEL_DECLARE_FALLBACK_STUB(va) extern "C" SKARVEL_API void f_##va##_t();
SKARVEL_ENTRY_STUBS(SKARVEL_DECLARE_STUB)
SKARVEL_FALLBACK_STUBS(SKARVEL_DECLARE_FALLBACK_STUB)
#undef SKARVEL_DECLARE_STUB
#undef SKARVEL_DECLARE_FALLBACK_STUB
