// Direct3D as DirectDraw sees it: whether it is offered, the interfaces it hands out on
// the DirectDraw object and on surfaces, and the handler it installs for destroyed
// surfaces.
#pragma once

#include <cstdint>

#include "dx/com.h"
#include "platform/export.h"

namespace dx {

class DDraw;
class Surface;

// Direct3D is offered (the GPU renderer is on).
SKARVEL_API bool d3d_enabled();
// For an interface DirectDraw does not know: true when Direct3D handled it, with the
// interface pointer in *out_interface and the HRESULT in *out_result.
SKARVEL_API bool d3d_query_ddraw(DDraw* owner, const Guid& iid, uint32_t* out_interface, uint32_t* out_result);
SKARVEL_API bool d3d_query_surface(Surface* surface, const Guid& iid, uint32_t* out_interface,
                                   uint32_t* out_result);
// Called first by every surface destructor when set.
extern SKARVEL_API void (*on_destroy)(Surface* surface);

}  // namespace dx
