// Feeds arbitrary bytes to the loader as a device-description file, twice into one record, so
// that whatever one load leaves behind meets the next.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "gsd/gsd_device.h"

namespace {

// The loader reads a path; an in-memory file avoids touching the disk.
int memory_file() {
  static const int fd = memfd_create("gsd_fuzz", 0);
  return fd;
}

void load_bytes(gsd_device& device, const std::uint8_t* data, std::size_t size) {
  const int fd = memory_file();
  if (fd < 0 || ftruncate(fd, 0) != 0) return;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  device.load(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static gsd_device device;
  load_bytes(device, data, size);
  const std::size_t half = size / 2;
  load_bytes(device, data + half, size - half);
  return 0;
}
