// Custom resources on Windows: FindResourceW, SizeofResource, LoadResource and
// LockResource. Win32 has no AccessResource; a reader over the locked data
// stands in for it, handing out the data and then the zero bytes that fill
// its last 256-byte unit, so the sizes agree with the other hosts.
#include "windows_win32_internal.h"

namespace arq::win16 {
namespace {

constexpr uint32_t RESOURCE_UNIT = 256;

uint32_t WholeUnits(uint32_t size) {
    return (size + RESOURCE_UNIT - 1) / RESOURCE_UNIT * RESOURCE_UNIT;
}

}  // namespace

ResourceHandle LocateResource(InstanceHandle instance, uint16_t id, uint16_t type) {
    HRSRC found = FindResourceW(ModuleOf(instance), MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
    return reinterpret_cast<ResourceHandle>(found);
}

FileHandle AccessResource(InstanceHandle instance, ResourceHandle resource) {
    if (resource == nullptr) return WIN_HFILE_ERROR;
    HMODULE module = ModuleOf(instance);
    auto found = reinterpret_cast<HRSRC>(resource);
    DWORD size = ::SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr || size > UINT32_MAX - RESOURCE_UNIT) return WIN_HFILE_ERROR;
    return AdoptResourceReader(static_cast<const unsigned char*>(data), size, WholeUnits(size));
}

uint32_t SizeofResource(InstanceHandle instance, ResourceHandle resource) {
    if (resource == nullptr) return 0;
    DWORD size = ::SizeofResource(ModuleOf(instance), reinterpret_cast<HRSRC>(resource));
    return size > UINT32_MAX - RESOURCE_UNIT ? 0 : WholeUnits(size);
}

}  // namespace arq::win16
