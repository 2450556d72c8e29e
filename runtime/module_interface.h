/* The contract between this executable and a game-code module.
 *
 * A game-code module holds the translated code of game.EXE. It exports one descriptor,
 * `recomp_module`, and links by name against what this header declares, which the
 * executable exports: the guest machine state, indirect-call dispatch, the routines
 * that stand for x86 instructions the translator does not open-code, guest exception
 * frames and the profiler words. Everything a module may use is here and nothing else;
 * layouts are binding and little-endian.
 *
 * Translated code conventions:
 *  - A translated function or import routine takes no host arguments and works on R, M
 *    and F. It is entered with guest esp at its return address, removes the return
 *    address (and a stdcall function's arguments) and leaves its result in eax.
 *  - Guest byte a is host byte M + a; guest address arithmetic is 32-bit.
 *  - Every call through a guest address (indirect calls, imports through their
 *    import-address slots, COM methods) goes through call_indirect.
 */
#ifndef SKARVEL_MODULE_INTERFACE_H
#define SKARVEL_MODULE_INTERFACE_H

#include <setjmp.h>
#include <stdint.h>

#include "platform/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- guest machine state ---- */

typedef struct GuestRegs {
    uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi;
    uint32_t df;      /* direction flag, 0 or 1 */
    uint32_t fs_base; /* guest address of the thread environment block */
} GuestRegs;

typedef struct GuestFpu {
    double st[8];  /* physical order: ST(i) is st[(top + i) & 7] */
    uint32_t top;  /* 0..7; the TOP bits of the status word live here */
    uint16_t cw;   /* control word, 0x27F at start */
    uint16_t sw;   /* C0 0x100, C1 0x200, C2 0x400, C3 0x4000, invalid operation 0x1 */
    uint16_t tw;
    uint8_t reserved[70];
} GuestFpu;

extern SKARVEL_API GuestRegs R;
extern SKARVEL_API uint8_t* M;
extern SKARVEL_API GuestFpu F;

/* The profiler region the guest thread is in (0 translated code, 1 shims, 2 D3D execute,
 * 3 present, 4 wait, 5 audio mixing, 6.. native hooks). Code that enters a region saves
 * the old value and restores it on every way out. */
extern SKARVEL_API uint8_t prof_region;
/* A word for the module's own use; the runtime never touches it. */
extern SKARVEL_API uint32_t prof_fn;
/* 1 = the native hook registered under that region id is switched off. */
extern SKARVEL_API uint8_t native_off[256];
SKARVEL_API uint8_t prof_register(const char* name);

/* ---- dispatch ---- */

/* Runs the translated function or host thunk at guest address va; fatal otherwise. */
SKARVEL_API void call_indirect(uint32_t va);
/* Called by an import routine whose shim slot is empty; never returns. */
SKARVEL_API void import_unimplemented(const char* dll, const char* name);

/* Traps for instructions the translator does not open-code. */
SKARVEL_API void x86_rdtsc(void);
SKARVEL_API uint32_t x86_in(uint32_t port);
SKARVEL_API void x86_out(uint32_t port, uint32_t value);
SKARVEL_API void x86_int(uint32_t guest_address, int vector);
SKARVEL_API void x86_div_fault(uint32_t guest_address);
SKARVEL_API void x86_unimpl(uint32_t guest_address, const char* text);

/* ---- x87, string and processor routines ---- */

SKARVEL_API double RDF80(uint32_t address);
SKARVEL_API void WRF80(uint32_t address, double value);
SKARVEL_API double F_ROUND(double value);
SKARVEL_API int16_t F_TO_I16(double value);
SKARVEL_API int32_t F_TO_I32(double value);
SKARVEL_API int64_t F_TO_I64(double value);
SKARVEL_API void FXAM(void);
SKARVEL_API void FPREM(void);
SKARVEL_API void FNSTENV(uint32_t address);
SKARVEL_API void FLDENV(uint32_t address);
SKARVEL_API void x86_cpuid(void);
/* size is 1, 2 or 4; rep 0 for the single form. */
SKARVEL_API void REP_MOVS(int size, int rep);
SKARVEL_API void REP_STOS(int size, int rep);
/* mode 0 single, 1 repeat while equal, anything else repeat while not equal. */
SKARVEL_API void REP_SCAS(int size, int mode, int* cf, int* zf, int* sf, int* of, int* pf, int* af);
SKARVEL_API void REP_CMPS(int size, int mode, int* cf, int* zf, int* sf, int* of, int* pf, int* af);

/* ---- guest structured exception handling ----
 *
 * A translated function with an exception frame registers a C-library jump buffer for
 * its guest frame record; nonlocal_jump long-jumps back into it and the function goes
 * on at eh_resume_va. Because the jump skips host frames, every host frame between the
 * registration and the jump may hold only trivially destructible objects. */
SKARVEL_API void eh_register(uint32_t frame, jmp_buf jump_buffer);
SKARVEL_API void eh_unlink(uint32_t frame);
SKARVEL_API void nonlocal_jump(uint32_t resume_va);
extern SKARVEL_API uint32_t eh_resume_va;

/* ---- native hooks ----
 *
 * The module calls a hook, under its export name, at the entry of the game function it
 * stands for, unless native_off switches it off (the module registers the name with
 * prof_register). A hook returns 0 to decline: it has changed nothing and the translated
 * body runs. Otherwise it has done the function's whole work, its ret included (in check
 * mode by running the translated body beside it). */
SKARVEL_API uint32_t native_tile_fill(void);   /* 0x43f0f0, thiscall */
SKARVEL_API uint32_t native_sprite_blit(void); /* 0x43ede0, thiscall, 4 arguments */
SKARVEL_API uint32_t native_hot_473a90(void);  /* pack rgb, stdcall, 3 arguments */
SKARVEL_API uint32_t native_hot_495bd0(void);  /* palette range, thiscall, 2 arguments */
SKARVEL_API uint32_t native_hot_4b32d0(void);  /* swap bytes, cdecl, 3 arguments */
SKARVEL_API uint32_t native_hot_4b3400(void);  /* strncmp, cdecl, 3 arguments */
/* loading: the byte reader, the file-object read, the texture loader's row loop */
SKARVEL_API uint32_t native_getc(void);        /* 0x42f650, 1 argument, pops 4 */
SKARVEL_API uint32_t native_cfile_read(void);  /* the file-object read, thiscall, 2 arguments */
SKARVEL_API uint32_t native_rgb_row(void);     /* loop hook at 0x41cdb6: 1 the row is done */
SKARVEL_API void native_rgb_row_check(void);   /* at that loop's end */
/* the C runtime's formatting */
SKARVEL_API uint32_t native_output(void);           /* 0x4b8800 _output, cdecl, 3 arguments */
SKARVEL_API uint32_t native_formatv_len(void);      /* loop hook at 0x4c3bb2: 1 the estimate is done */
SKARVEL_API void native_formatv_len_check(void);    /* at that loop's end */
SKARVEL_API uint32_t native_sprintf(void);          /* at sprintf's entry: counts the format, answers 0 */
SKARVEL_API uint32_t native_vsprintf(void);         /* at vsprintf's entry: likewise */
/* text and 2D drawing */
SKARVEL_API uint32_t native_hot_493820(void); /* text print, thiscall, 9 arguments */
SKARVEL_API uint32_t native_hot_493490(void); /* text draw, thiscall, 14 arguments */
SKARVEL_API uint32_t native_hot_492b10(void); /* text size, thiscall, 4 arguments */
SKARVEL_API uint32_t native_hot_485e50(void); /* quad, stdcall, 10 arguments */
/* matrices, angles, gear ratio */
SKARVEL_API uint32_t native_hot_410010(void); /* mat apply, stdcall, 3 arguments */
SKARVEL_API uint32_t native_hot_40fd40(void); /* rotation matrix, thiscall, 1 argument */
SKARVEL_API uint32_t native_hot_403a80(void); /* matrix multiply, stdcall, 3 arguments */
SKARVEL_API uint32_t native_hot_46bdc0(void); /* look frame, thiscall, 2 arguments */
SKARVEL_API uint32_t native_hot_490220(void); /* angle, thiscall */
SKARVEL_API uint32_t native_hot_45b4e0(void); /* angle blend, thiscall, 3 arguments */
SKARVEL_API uint32_t native_hot_48e180(void); /* gear ratio, thiscall, 1 argument */
/* scene matrices */
SKARVEL_API uint32_t native_hot_4039c0(void); /* matrix copy, thiscall, 1 argument */
SKARVEL_API uint32_t native_hot_403a20(void); /* matrix copy, thiscall, 1 argument */
SKARVEL_API uint32_t native_hot_403710(void); /* identity, thiscall */
SKARVEL_API uint32_t native_hot_403740(void); /* rotation + translation, thiscall, 2 arguments */
SKARVEL_API uint32_t native_hot_464190(void); /* node matrices, thiscall */
/* track sectors */
SKARVEL_API uint32_t native_sector_search(void); /* 0x40c7e0, thiscall, 3 arguments */
SKARVEL_API uint32_t native_hot_40c960(void);    /* sector point, thiscall, 3 arguments */
SKARVEL_API uint32_t native_hot_4b0f60(void);    /* segment/plane, plane in ecx, 7 arguments */
SKARVEL_API uint32_t native_hot_40d3b0(void);    /* nearest types, thiscall, 2 arguments */
SKARVEL_API uint32_t native_hot_46c970(void);    /* track window, stdcall, 4 arguments */
/* bike simulation */
SKARVEL_API uint32_t native_hot_466a80(void); /* first lean, thiscall */
SKARVEL_API uint32_t native_hot_469c60(void); /* main lean, thiscall */
SKARVEL_API uint32_t native_hot_46b120(void); /* drive, thiscall, 1 argument */
SKARVEL_API uint32_t native_hot_46cd20(void); /* pick target, thiscall, 1 argument */
SKARVEL_API uint32_t native_hot_461aa0(void); /* ground points, thiscall */
SKARVEL_API uint32_t native_hot_46bf80(void); /* bike step, thiscall, 1 argument */
SKARVEL_API uint32_t native_hot_467930(void); /* ai speed, thiscall */
SKARVEL_API uint32_t native_transform(void);        /* 0x49b2c0, stdcall, 4 arguments */
SKARVEL_API uint32_t native_faces(void);            /* 0x49b7f0, thiscall, 4 arguments */
SKARVEL_API uint32_t native_faces2(void);           /* 0x49c110, thiscall, 4 arguments */
SKARVEL_API uint32_t native_poly_setup(void);       /* 0x49c590, stdcall, 5 arguments */
SKARVEL_API uint32_t native_poly_special(void);     /* 0x49ca70, stdcall, 5 arguments */
SKARVEL_API uint32_t native_poly_record_init(void); /* 0x422b90, thiscall */
SKARVEL_API uint32_t native_hot_497d60(void);       /* edge split, stdcall, 3 arguments */
SKARVEL_API uint32_t native_hot_497e40(void);       /* near split, stdcall, 7 arguments */
SKARVEL_API uint32_t native_clip(void);             /* 0x497080 screen clip, stdcall, 2 arguments */
/* the depth-bucket flush into the execute buffer */
SKARVEL_API uint32_t native_flush_polygon(void);  /* loop hook at 0x4af6cb: 0, or continuation code 2 to 5 */
SKARVEL_API void native_flush_check(void);        /* at the flush loop's end */
SKARVEL_API void native_bucket_skip(void);        /* at the flush's bucket step */
SKARVEL_API uint32_t native_emit_triangle(void);  /* 0x419d60, thiscall, 5 arguments */
SKARVEL_API uint32_t native_emit_line(void);      /* 0x419ee0, thiscall, 5 arguments */
SKARVEL_API uint32_t native_blend_states(void);   /* 0x41dde0, thiscall, 2 arguments */
SKARVEL_API uint32_t native_wrap_states(void);    /* 0x41e2b0, thiscall, 1 argument */
SKARVEL_API uint32_t native_state_1a(void);       /* 0x41e380, thiscall, 2 arguments */
SKARVEL_API void game_hook_bikes_begin(void);     /* the cockpit range: empty */
SKARVEL_API void game_hook_cockpit_begin(void);   /* from the polygon records made so far */
SKARVEL_API void game_hook_cockpit_end(void);     /* to the polygon records made so far */
SKARVEL_API uint32_t native_flat_vertices(void);  /* loop hooks of the flush's vertex loops: 1 done */
SKARVEL_API uint32_t native_tex_vertices(void);
SKARVEL_API void native_vertices_check(void);     /* at both vertex loops' end */
/* the scene path */
SKARVEL_API uint32_t native_hot_49a160(void); /* render begin, stdcall, 2 arguments */
SKARVEL_API uint32_t native_hot_40ce60(void); /* track draw, thiscall, 3 arguments */
SKARVEL_API uint32_t native_hot_458b80(void); /* draw bikes, stdcall, 2 arguments */
SKARVEL_API uint32_t native_hot_46e8b0(void); /* sphere visible, thiscall, 2 arguments */
SKARVEL_API uint32_t native_hot_422540(void); /* vertex light, thiscall, 20 arguments */
SKARVEL_API uint32_t native_hot_41e1b0(void); /* blend ops, thiscall, 1 argument */
SKARVEL_API uint32_t native_hot_490b90(void); /* gradient, thiscall, 2 arguments */

/* ---- game hooks ----
 *
 * The module calls each at one fixed point of the translated code, with R, M and F as the
 * game's code has them there. A hook never moves esp; it leaves its results in registers,
 * guest memory or ST(0). Those returning a value answer 1 when they took the step over
 * (the game's own code for it is not to run), 0 when the game's code runs as usual. */
SKARVEL_API void game_hook_screen_mode_loaded(void); /* the game has read its screen-mode option */
SKARVEL_API void game_hook_mode_label(void);  /* a mode label: width [esp+8], height [esp+12] */
SKARVEL_API void game_hook_band(void);        /* the 16:9 band height: width ebp, mode height edi, into eax */
SKARVEL_API void game_hook_input_loaded(void); /* the game has read its input settings */
SKARVEL_API uint32_t game_hook_joy_label(void); /* an input's text: input at [eax+4], text esp+24 to esp+88 */
SKARVEL_API void game_hook_counter(void);     /* the race display draws the speedometer */
SKARVEL_API void game_hook_lean(void);        /* bike record esi, lean slot [esp+16] */
SKARVEL_API void game_hook_opponents(void);   /* race set-up */
SKARVEL_API void game_hook_ai_speed(void);    /* AI target speed: record esi, base speed edi, into eax */
SKARVEL_API void game_hook_detail_loaded(void); /* the game has loaded its detail levels */
SKARVEL_API void game_hook_bike_lod(void);    /* a bike model's detail distance in ST(0) */
SKARVEL_API uint32_t game_hook_ai_lod(void);  /* before an AI bike's update: bike ebx, AI block edi */
SKARVEL_API void game_hook_ai_lod_after(void); /* after it */
SKARVEL_API void game_hook_pitch_sim(void);   /* before the physics step */
SKARVEL_API void game_hook_pitch_view(void);  /* before the view is drawn */
SKARVEL_API void game_hook_tracks_loaded(void);     /* the game has loaded its track list */
SKARVEL_API void game_hook_tracks_save_begin(void); /* before the game saves its settings */
SKARVEL_API void game_hook_tracks_save_end(void);   /* after it */
SKARVEL_API void game_hook_main_menu_init(void);    /* main-menu set-up */
SKARVEL_API void game_hook_main_menu_button_nav(void); /* a main-menu button's links: button [esp], link word [esp+8] */
SKARVEL_API void game_hook_options_button_nav(void);   /* an Info-page button's links: likewise */
SKARVEL_API void game_hook_options_init(void);      /* the game enters its Info page */
SKARVEL_API uint32_t game_hook_options_info(void);  /* the game builds its Info page */
SKARVEL_API uint32_t game_hook_options_rows(void);  /* each frame of the page: selected item ebx */
SKARVEL_API uint32_t game_hook_options_action(void); /* an item activated: item esi */
SKARVEL_API void game_hook_button_unpacked(void);   /* a menu button unpacked: object ebx, pixels eax */
/* Race set-up for a module that does not call game_hook_opponents. */
SKARVEL_API void ai_lod_race_setup(void);
/* SDL ticks of the race display's last drawing of the speedometer; 0: never drawn. */
extern SKARVEL_API uint64_t race_hud_ms;

/* ---- the module descriptor ---- */

typedef void (*RecompFn)(void);

typedef struct RecompFunction { /* 16 bytes */
    uint32_t va;
    uint32_t reserved;
    RecompFn fn; /* null counts as absent */
} RecompFunction;

typedef struct RecompImport { /* 32 bytes */
    uint32_t slot_va; /* the import-address slot in game.EXE */
    uint32_t reserved0;
    uint64_t reserved1;
    const char* name; /* the imported function's name as GetProcAddress matches it */
    RecompFn routine; /* the module's routine for this import */
} RecompImport;

/* Each count is read as 32 bits in an 8-byte field. */
typedef struct RecompModule {
    uint32_t version; /* RECOMP_MODULE_VERSION */
    uint32_t reserved0;
    const RecompFunction* functions; /* sorted by ascending guest address */
    uint32_t function_count, reserved1;
    const RecompFunction* fallbacks; /* plain translated bodies of natively hooked functions */
    uint32_t fallback_count, reserved2;
    const RecompImport* imports;
    uint32_t import_count, reserved3;
    const char* const* shim_names; /* "imp_" + DLL in capitals + "_" + function */
    RecompFn* shim_slots;          /* one per name, filled by the runtime (null: none) */
    uint32_t shim_count, reserved4;
} RecompModule;

#define RECOMP_MODULE_VERSION 1u
#define RECOMP_MODULE_SYMBOL "recomp_module"

#ifdef __cplusplus
}

namespace native {

/* SKARVEL_NATIVE as the program reads it: 0 every hook declines, 1 natives run, 2 check
 * mode (native and translated code from one state, compared). */
SKARVEL_API int read_mode();
/* Read once per process. The program exports this static and its guard
 * (_ZZN6native4modeEvE1m, _ZGVZN6native4modeEvE1m) for the module's inline copies. */
inline int mode() {
    static int m = read_mode();
    return m;
}

/* Check-mode comparisons made so far (all natives), and the differing values found. */
extern SKARVEL_API uint64_t checks;
extern SKARVEL_API uint64_t mismatches;

}  // namespace native
#endif

#endif
