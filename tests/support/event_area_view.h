// A view of an adapter port's shared event area, mapped by name as the
// library maps it (areas are named objects that outlive processes).
#pragma once

#include <cstring>

#include "events/aen_area.h"
#include "osdep/osd.h"

namespace hxm::test {

class AreaView {
public:
    explicit AreaView(const HX_UINT8 (&mac)[6]) {
        char name[events::kAreaNameSize];
        events::AreaName(mac, name, sizeof name);
        bool created = false;
        if (OSD_CreateSharedMemory(&view_, &mapping_, name, 0, 0, &created) != 0) view_ = nullptr;
    }
    ~AreaView() {
        if (view_ != nullptr) OSD_FreeSharedMemory(view_, mapping_);
    }
    AreaView(const AreaView&) = delete;
    AreaView& operator=(const AreaView&) = delete;
    events::HX_AEN_SHARED_AREA* operator->() const { return static_cast<events::HX_AEN_SHARED_AREA*>(view_); }
    bool ok() const { return view_ != nullptr; }
    void Wipe() {
        if (view_ != nullptr) std::memset(view_, 0, sizeof(events::HX_AEN_SHARED_AREA));
    }

private:
    void* view_ = nullptr;
    OSD_HANDLE mapping_ = OSD_INVALID_HANDLE;
};

}  // namespace hxm::test
