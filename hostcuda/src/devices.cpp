// SPDX-License-Identifier: Apache-2.0
// Emulated devices: how many there are, which one each host thread uses, their
// properties, flags and cache preference, and the reset of one device's context.

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include <hostcuda/control.hpp>

#include "memcheck.hpp"
#include "state.hpp"

namespace hostcuda::detail {
namespace {
// Answers the runtime's device-management calls from a process-wide device count, each host
// thread's current ordinal and a mutex-guarded map of per-device settings. The count can shrink
// while a thread still holds a higher ordinal, so calls that use the current device compare the
// two each time. Most entry points check the process, ordinal or context first, then their
// arguments, and pass errors through fail, which makes them the thread's pending error. Properties
// are not stored but rebuilt for each query. Resets and a change of the count drop state through
// release_devices.
std::atomic<int> count{1};
// Every host thread starts on device 0, and cudaSetDevice in one thread does not move another.
// set_device_count leaves this alone, so the value may be at or above the count.
thread_local int current = 0;

// What cudaSetDeviceFlags and cudaDeviceSetCacheConfig left on a device; devices
// without an entry have the defaults.
struct device_settings {
  // Kept exactly as cudaSetDeviceFlags accepted it; cudaDeviceMapHost is added only when the flags
  // are read back.
  unsigned flags = cudaDeviceScheduleAuto;
  cudaFuncCache cache = cudaFuncCachePreferNone;
  std::size_t printf_fifo = std::size_t(1) << 20;  // the GPU's default, 1 MiB
};

// `lock` guards `by_device`. The map is ordered, which lets a release start at the range's first
// device and stop at the first one outside it.
struct settings_state {
  std::mutex lock;
  std::map<int, device_settings> by_device;
};

// Built on first use, which C++ makes thread-safe, so it does not depend on the order of static
// initialisation.
settings_state& settings() {
  static settings_state s;
  return s;
}

// Returns a copy taken under the lock, because a reset in another thread may erase the entry as
// soon as the lock is dropped. It uses find rather than operator[], so that a mere read neither
// allocates nor adds an entry.
device_settings settings_of(int device) {
  settings_state& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.by_device.find(device);
  return it != s.by_device.end() ? it->second : device_settings{};
}

// Runs `change` on the device's entry with the lock held. The mutex is not recursive, so `change`
// must not call settings_of or change_settings.
template <class F>
cudaError_t change_settings(int device, F&& change) {
  settings_state& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  try {
    // operator[] creates a missing entry with the defaults, so setting one field leaves the others
    // at theirs. If that allocation throws, the map is unchanged.
    change(s.by_device[device]);
  } catch (const std::bad_alloc&) {
    return cudaErrorMemoryAllocation;
  }
  return cudaSuccess;
}

// Puts the devices back to their defaults by erasing their entries. With entries for 0, 2 and 5
// and a range from 2 to INT_MAX, the walk starts at 2, erases 2 and 5 and keeps 0.
void release_device_settings(device_range r) {
  settings_state& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  // No increment here: erase returns the next entry, and the erased iterator can no longer be
  // advanced.
  for (auto it = s.by_device.lower_bound(r.first); it != s.by_device.end() && r.contains(it->first);)
    it = s.by_device.erase(it);
}

// The CPU's clock in kHz, as the kernel reports it; 1 GHz when it does not say.
int cpu_clock_khz() {
  long khz = 0;
  if (std::FILE* f = std::fopen("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "r")) {
    // A failed conversion leaves 0, which sends the function on to /proc/cpuinfo.
    if (std::fscanf(f, "%ld", &khz) != 1) khz = 0;
    std::fclose(f);
  }
  if (khz <= 0) {
    if (std::FILE* f = std::fopen("/proc/cpuinfo", "r")) {
      char line[256];
      double mhz = 0;
      // Stops at the first line that matches. A blank in the format matches any run of white
      // space, tabs included, and the figure is in MHz: "cpu MHz : 2400.000" gives 2400000 kHz.
      while (khz <= 0 && std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "cpu MHz : %lf", &mhz) == 1) khz = static_cast<long>(mhz * 1000);
      std::fclose(f);
    }
  }
  // A value that does not fit an int gets the 1 GHz fallback too, rather than being cut by the
  // cast.
  return khz > 0 && khz < INT_MAX ? static_cast<int>(khz) : 1000000;
}

int l2_cache_bytes() {
  // sysconf gives -1 for a name it does not support and may give 0 for an unknown size; both are
  // reported as 0.
  const long bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
  return bytes > 0 && bytes < INT_MAX ? static_cast<int>(bytes) : 0;
}

// The properties true to the host backend: the launch limits it enforces, 48 KiB of
// shared memory per block, the device's capacity as its memory, one multiprocessor per
// CPU worker (each runs one block at a time), and memory shared with the host.
cudaDeviceProp properties_of(int device) {
  // Zeroes every field first. The PCI calls below rely on this, since pciDomainID and pciDeviceID
  // are not set here.
  cudaDeviceProp p{};
  std::snprintf(p.name, sizeof p.name, "hostcuda CPU device %d", device);
  // Puts the ordinal's bytes at the start of a zeroed identifier, so that no two devices share
  // one.
  std::memcpy(p.uuid.bytes, &device, sizeof device);
  p.totalGlobalMem = device_capacity(device);
  p.sharedMemPerBlock = p.sharedMemPerMultiprocessor = p.sharedMemPerBlockOptin = 48 * 1024;
  p.regsPerBlock = p.regsPerMultiprocessor = 65536;
  p.warpSize = 32;
  // The largest pitch that attribute_of can still return as an int.
  p.memPitch = INT_MAX;
  p.maxThreadsPerBlock = p.maxThreadsPerMultiProcessor = 1024;
  p.maxThreadsDim[0] = 1024;
  p.maxThreadsDim[1] = 1024;
  p.maxThreadsDim[2] = 64;
  p.maxGridSize[0] = INT_MAX;
  p.maxGridSize[1] = p.maxGridSize[2] = 65535;
  p.maxBlocksPerMultiProcessor = 1;
  p.totalConstMem = 65536;
  p.major = 7;  // the architecture the CUDA build targets by default
  p.minor = 5;
  // Together with the limit of one block per multiprocessor above, this makes the number of blocks
  // resident at once equal to the number of workers.
  p.multiProcessorCount = worker_count();
  p.l2CacheSize = l2_cache_bytes();
  p.memoryBusWidth = 64;
  p.integrated = p.canMapHostMemory = p.unifiedAddressing = p.managedMemory = 1;
  p.concurrentKernels = 1;  // launches from several host threads run at once
  p.cooperativeLaunch = 1;  // a cooperative grid of up to one block per worker
  p.pageableMemoryAccess = p.pageableMemoryAccessUsesHostPageTables = 1;
  p.concurrentManagedAccess = p.directManagedMemAccessFromHost = 1;
  p.canUseHostPointerForRegisteredMem = p.hostNativeAtomicSupported = 1;
  p.globalL1CacheSupported = p.localL1CacheSupported = 1;
  // Node numbers start at 0, so leaving these zeroed would name a real NUMA node.
  p.deviceNumaId = p.hostNumaId = -1;
  p.pciBusID = device;  // a PCI address of its own for each device, as cudaDeviceGetPCIBusId gives
  // What texture objects require of their resources: as on the GPUs of compute capability 7.5.
  p.textureAlignment = 512;
  p.texturePitchAlignment = texture_pitch_alignment;
  return p;  // everything else (copy engines, texture extents, ...) is absent: 0
}

// An attribute's value: the property it mirrors, or a fact of the host backend; 0 for
// the features it does not have.
int attribute_of(const cudaDeviceProp& p, cudaDeviceAttr attr) {
  switch (attr) {
    case cudaDevAttrMaxThreadsPerBlock: return p.maxThreadsPerBlock;
    case cudaDevAttrMaxBlockDimX: return p.maxThreadsDim[0];
    case cudaDevAttrMaxBlockDimY: return p.maxThreadsDim[1];
    case cudaDevAttrMaxBlockDimZ: return p.maxThreadsDim[2];
    case cudaDevAttrMaxGridDimX: return p.maxGridSize[0];
    case cudaDevAttrMaxGridDimY: return p.maxGridSize[1];
    case cudaDevAttrMaxGridDimZ: return p.maxGridSize[2];
    case cudaDevAttrMaxSharedMemoryPerBlock: return static_cast<int>(p.sharedMemPerBlock);
    case cudaDevAttrTotalConstantMemory: return static_cast<int>(p.totalConstMem);
    case cudaDevAttrWarpSize: return p.warpSize;
    case cudaDevAttrMaxPitch: return static_cast<int>(p.memPitch);
    case cudaDevAttrMaxRegistersPerBlock: return p.regsPerBlock;
    // Not taken from `p`, whose clock field is left at 0: the system files are read again at each
    // query.
    case cudaDevAttrClockRate: return cpu_clock_khz();
    case cudaDevAttrMultiProcessorCount: return p.multiProcessorCount;
    case cudaDevAttrPciBusId: return p.pciBusID;
    case cudaDevAttrIntegrated: return p.integrated;
    case cudaDevAttrCanMapHostMemory: return p.canMapHostMemory;
    case cudaDevAttrConcurrentKernels: return p.concurrentKernels;
    case cudaDevAttrGlobalMemoryBusWidth: return p.memoryBusWidth;
    case cudaDevAttrL2CacheSize: return p.l2CacheSize;
    case cudaDevAttrMaxThreadsPerMultiProcessor: return p.maxThreadsPerMultiProcessor;
    case cudaDevAttrUnifiedAddressing: return p.unifiedAddressing;
    case cudaDevAttrComputeCapabilityMajor: return p.major;
    case cudaDevAttrComputeCapabilityMinor: return p.minor;
    case cudaDevAttrGlobalL1CacheSupported: return p.globalL1CacheSupported;
    case cudaDevAttrLocalL1CacheSupported: return p.localL1CacheSupported;
    case cudaDevAttrMaxSharedMemoryPerMultiprocessor: return static_cast<int>(p.sharedMemPerMultiprocessor);
    case cudaDevAttrMaxRegistersPerMultiprocessor: return p.regsPerMultiprocessor;
    case cudaDevAttrManagedMemory: return p.managedMemory;
    case cudaDevAttrHostNativeAtomicSupported: return p.hostNativeAtomicSupported;
    case cudaDevAttrSingleToDoublePrecisionPerfRatio: return 2;  // a CPU's vector units
    case cudaDevAttrPageableMemoryAccess: return p.pageableMemoryAccess;
    case cudaDevAttrConcurrentManagedAccess: return p.concurrentManagedAccess;
    case cudaDevAttrCanUseHostPointerForRegisteredMem: return p.canUseHostPointerForRegisteredMem;
    case cudaDevAttrMaxSharedMemoryPerBlockOptin: return static_cast<int>(p.sharedMemPerBlockOptin);
    case cudaDevAttrTextureAlignment: return static_cast<int>(p.textureAlignment);
    case cudaDevAttrTexturePitchAlignment: return static_cast<int>(p.texturePitchAlignment);
    case cudaDevAttrPageableMemoryAccessUsesHostPageTables: return p.pageableMemoryAccessUsesHostPageTables;
    case cudaDevAttrDirectManagedMemAccessFromHost: return p.directManagedMemAccessFromHost;
    case cudaDevAttrMaxBlocksPerMultiprocessor: return p.maxBlocksPerMultiProcessor;
    case cudaDevAttrCooperativeLaunch: return p.cooperativeLaunch;
    case cudaDevAttrNumaId: return p.deviceNumaId;
    case cudaDevAttrHostNumaId: return p.hostNumaId;
    // Reached by attributes that are in the valid range but not listed above; the caller gets 0
    // together with cudaSuccess.
    default: return 0;
  }
}

// Reads "domain:bus:device[.function]" or "bus:device.function" (hex); false for anything else.
bool parse_pci_id(const char* s, unsigned* domain, unsigned* bus, unsigned* slot, unsigned* function) {
  // %n stores how many characters were consumed and does not add to sscanf's result. For
  // "0000:0a:00.0" the first scan returns 3 with `end` at 10, and the second reads ".0" from
  // there.
  int end = 0;
  if (std::sscanf(s, "%x:%x:%x%n", domain, bus, slot, &end) == 3) {
    // Without a function part `function` is not written, so the caller must have set it
    // beforehand.
    if (s[end] == '\0') return true;
    int more = 0;
    // The terminator must follow directly, so text after the function number makes the whole
    // string invalid.
    return std::sscanf(s + end, ".%x%n", function, &more) == 1 && s[end + more] == '\0';
  }
  *domain = 0;
  // For "0a:00.0" the first scan stops at the dot after two fields, having stored the bus 0a in
  // `domain`. That is why `domain` is cleared again before the string is read in its short form.
  return std::sscanf(s, "%x:%x.%x%n", bus, slot, function, &end) == 3 && s[end] == '\0';
}

// A device ordinal given as an argument: cudaErrorNoDevice or cudaErrorInvalidDevice.
cudaError_t check_ordinal(int device) {
  if (cudaError_t s = process_status()) return s;
  // With no devices any ordinal would be out of range, so this test comes first to give the more
  // precise error.
  if (device_count() == 0) return cudaErrorNoDevice;
  return device >= 0 && device < device_count() ? cudaSuccess : cudaErrorInvalidDevice;
}

}  // namespace

int current_device() { return current; }
int device_count() { return count.load(std::memory_order_acquire); }

// Gives the state of the calling thread's device: success, or the reason it cannot be used. Noting
// the use first matters for fork: only a child forked after that note is marked as lost.
cudaError_t context_status() {
  note_runtime_use();
  const int n = device_count();
  // Must precede the next test, which would call device 0 invalid when there are no devices at
  // all.
  if (n == 0) return cudaErrorNoDevice;
  if (current >= n) return cudaErrorInvalidDevice;
  return sticky_error(current);
}

// Drops what the devices in `r` hold but changes neither the count nor any thread's current
// device; callers see to those themselves.
void release_devices(device_range r) {
  // The objects over the devices' memory first, then the memory.
  release_textures(r);
  release_surfaces(r);
  release_arrays(r);
  release_memory(r);
  release_streams(r);
  release_events(r);
  release_sticky_errors(r);
  release_device_settings(r);
  release_device_heaps(r);
  release_peer_access(r);
}

// Only the calling thread goes back to device 0. A thread left on device 2 gets
// cudaErrorInvalidDevice from context_status until it selects device 0 or the count grows again.
void reset_devices() {
  release_devices(all_devices);
  count.store(1);
  current = 0;
}

}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;

cudaError_t cudaGetDeviceCount(int* n) {
  if (cudaError_t s = hd::process_status()) return hd::fail(s);
  if (n == nullptr) return hd::fail(cudaErrorInvalidValue);
  *n = hd::device_count();
  // A count of 0 has already been written to `n` at this point, so the caller receives both the
  // number and the error.
  return hd::device_count() == 0 ? hd::fail(cudaErrorNoDevice) : cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (cudaError_t s = hd::process_status()) return hd::fail(s);
  if (device == nullptr) return hd::fail(cudaErrorInvalidValue);
  if (hd::device_count() == 0) return hd::fail(cudaErrorNoDevice);
  // Happens when the count was lowered after the thread chose its device, for example from 4 to 2
  // with device 3 current.
  if (hd::current >= hd::device_count()) return hd::fail(cudaErrorInvalidDevice);
  *device = hd::current;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  if (cudaError_t e = hd::check_ordinal(device)) return hd::fail(e);
  // Reached only with a valid ordinal; after a failed call the thread keeps its former device.
  hd::current = device;
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
  // Work completes before the call that issued it returns, so only a fault is left to report.
  return hd::fail(hd::context_status());
}

// Does not go through context_status, which would return the device's sticky fault and so refuse
// the very reset that clears it.
cudaError_t cudaDeviceReset() {
  if (cudaError_t s = hd::process_status()) return hd::fail(s);
  const int n = hd::device_count();
  if (n == 0) return hd::fail(cudaErrorNoDevice);
  if (hd::current >= n) return hd::fail(cudaErrorInvalidDevice);
  // What a fault left behind could not be freed: only a healthy device has leaks.
  if (hd::sticky_error() == cudaSuccess) hd::report_leaks(hd::current);
  // The range covers just the current device. The leak report has to come before this, because the
  // allocations go here, along with the sticky fault and the settings. The thread stays on the
  // device.
  hd::release_devices({hd::current, hd::current + 1});
  hd::clear_pending_error();  // the fault the reset cleared is no longer pending either
  return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  if (cudaError_t e = hd::check_ordinal(device)) return hd::fail(e);
  if (prop == nullptr) return hd::fail(cudaErrorInvalidValue);
  *prop = hd::properties_of(device);
  return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  if (cudaError_t e = hd::check_ordinal(device)) return hd::fail(e);
  // cudaDevAttrMax is the end marker and not an attribute itself, hence the >= in the test.
  if (value == nullptr || attr < cudaDevAttrMaxThreadsPerBlock || attr >= cudaDevAttrMax)
    return hd::fail(cudaErrorInvalidValue);
  *value = hd::attribute_of(hd::properties_of(device), attr);
  return cudaSuccess;
}

cudaError_t cudaSetDeviceFlags(unsigned int flags) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  // The scheduling bits are compared as a whole, so a combination such as spin with yield equals
  // none of the four policies and is rejected.
  const unsigned schedule = flags & cudaDeviceScheduleMask;
  // At most one scheduling policy, and no bits the runtime does not define.
  if ((flags & ~unsigned{cudaDeviceMask}) != 0 ||
      (schedule != cudaDeviceScheduleAuto && schedule != cudaDeviceScheduleSpin &&
       schedule != cudaDeviceScheduleYield && schedule != cudaDeviceScheduleBlockingSync))
    return hd::fail(cudaErrorInvalidValue);
  return hd::fail(hd::change_settings(hd::current, [&](hd::device_settings& s) { s.flags = flags; }));
}

cudaError_t cudaGetDeviceFlags(unsigned int* flags) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (flags == nullptr) return hd::fail(cudaErrorInvalidValue);
  *flags = hd::settings_of(hd::current).flags | cudaDeviceMapHost;  // mapped pinned memory is always on
  return cudaSuccess;
}

cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  // Accepts everything between the first and last preference, so it counts on the enumerators
  // being consecutive.
  if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual)
    return hd::fail(cudaErrorInvalidValue);
  return hd::fail(hd::change_settings(hd::current, [&](hd::device_settings& s) { s.cache = cacheConfig; }));
}

cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* pCacheConfig) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (pCacheConfig == nullptr) return hd::fail(cudaErrorInvalidValue);
  *pCacheConfig = hd::settings_of(hd::current).cache;
  return cudaSuccess;
}

// Either pointer may be null and is then skipped. Both ends of the range are 0, so there is a
// single priority.
cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (leastPriority != nullptr) *leastPriority = 0;
  if (greatestPriority != nullptr) *greatestPriority = 0;
  return cudaSuccess;
}

cudaError_t cudaDeviceSetLimit(cudaLimit limit, std::size_t value) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  switch (limit) {
    case cudaLimitStackSize:
      // The stack size only grows, and it belongs to no particular device. A request below the
      // present size succeeds without effect, and cudaDeviceGetLimit goes on reporting the larger
      // one.
      if (value > hostcuda::fiber_stack_size()) hostcuda::set_fiber_stack_size(value);
      return cudaSuccess;
    case cudaLimitPrintfFifoSize:
      return hd::fail(hd::change_settings(hd::current, [&](hd::device_settings& s) { s.printf_fifo = value; }));
    // The heap limit lives with the device heaps rather than in the settings here, and
    // set_heap_limit decides which values it accepts.
    case cudaLimitMallocHeapSize: return hd::fail(hd::set_heap_limit(hd::current, value));
    default: return hd::fail(cudaErrorUnsupportedLimit);
  }
}

cudaError_t cudaDeviceGetLimit(std::size_t* pValue, cudaLimit limit) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (pValue == nullptr) return hd::fail(cudaErrorInvalidValue);
  switch (limit) {
    case cudaLimitStackSize: *pValue = hostcuda::fiber_stack_size(); return cudaSuccess;
    case cudaLimitPrintfFifoSize: *pValue = hd::settings_of(hd::current).printf_fifo; return cudaSuccess;
    case cudaLimitMallocHeapSize: *pValue = hd::heap_limit(hd::current); return cudaSuccess;
    default: return hd::fail(cudaErrorUnsupportedLimit);
  }
}

cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp* prop) {
  if (cudaError_t s = hd::process_status()) return hd::fail(s);
  // `prop` must not be null, though its contents are never read.
  if (device == nullptr || prop == nullptr) return hd::fail(cudaErrorInvalidValue);
  if (hd::device_count() == 0) return hd::fail(cudaErrorNoDevice);
  *device = 0;  // every device has the same properties
  return cudaSuccess;
}

cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device) {
  if (cudaError_t e = hd::check_ordinal(device)) return hd::fail(e);
  if (pciBusId == nullptr || len <= 0) return hd::fail(cudaErrorInvalidValue);
  const cudaDeviceProp p = hd::properties_of(device);
  // Device 10 gives "0000:0a:00.0", which needs 13 bytes with its terminator. A smaller `len` cuts
  // the text short, and the call still returns cudaSuccess.
  std::snprintf(pciBusId, static_cast<std::size_t>(len), "%04x:%02x:%02x.0", p.pciDomainID, p.pciBusID,
                p.pciDeviceID);
  return cudaSuccess;
}

cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* pciBusId) {
  if (cudaError_t s = hd::process_status()) return hd::fail(s);
  if (device == nullptr || pciBusId == nullptr) return hd::fail(cudaErrorInvalidValue);
  if (hd::device_count() == 0) return hd::fail(cudaErrorNoDevice);
  // The zeros matter: an address without a function part leaves `function` at 0, the value the
  // search below requires.
  unsigned domain = 0, bus = 0, slot = 0, function = 0;
  if (!hd::parse_pci_id(pciBusId, &domain, &bus, &slot, &function)) return hd::fail(cudaErrorInvalidValue);
  // Compares the same three property fields that cudaDeviceGetPCIBusId prints, so an address
  // obtained there leads back to its device.
  for (int d = 0; d < hd::device_count(); ++d) {
    const cudaDeviceProp p = hd::properties_of(d);
    if (static_cast<unsigned>(p.pciDomainID) == domain && static_cast<unsigned>(p.pciBusID) == bus &&
        static_cast<unsigned>(p.pciDeviceID) == slot && function == 0) {
      *device = d;
      return cudaSuccess;
    }
  }
  // A well-formed address that belongs to no device; text that cannot be parsed got
  // cudaErrorInvalidValue above.
  return hd::fail(cudaErrorInvalidDevice);
}

// Checks neither process nor devices, so it also answers when there are no devices.
cudaError_t cudaRuntimeGetVersion(int* runtimeVersion) {
  if (runtimeVersion == nullptr) return hd::fail(cudaErrorInvalidValue);
  *runtimeVersion = CUDART_VERSION;
  return cudaSuccess;
}

// Gives the same constant as cudaRuntimeGetVersion, so a program comparing the two finds them
// equal.
cudaError_t cudaDriverGetVersion(int* driverVersion) {
  if (driverVersion == nullptr) return hd::fail(cudaErrorInvalidValue);
  *driverVersion = CUDART_VERSION;
  return cudaSuccess;
}

// Sets how many devices exist, a negative number counting as none. Threads keep their current
// ordinal, even one that no longer exists.
void hostcuda::set_device_count(int n) {
  if (n < 0) n = 0;
  hd::count.store(n);  // first, so that nothing new lands on a device being dropped
  // Going from 4 devices to 2 releases devices 2 and 3 and leaves 0 and 1 as they are.
  hd::release_devices({n, INT_MAX});
}
