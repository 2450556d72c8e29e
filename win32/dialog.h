// Modeless dialogs built from in-memory templates, and the built-in dialog class's
// default procedure.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace w32 {

// The guest address of the default dialog procedure (the class "#32770"), registered on
// first use.
SKARVEL_API uint32_t dialog_class_proc();
// Creates the dialog described by the DLGTEMPLATE at guest address `tmpl` and its
// controls; answers the dialog's handle, or 0 when its window cannot be made.
SKARVEL_API uint32_t create_dialog_indirect(uint32_t hinstance, uint32_t tmpl, uint32_t parent, uint32_t dlgproc,
                                            uint32_t param);

}  // namespace w32
