// Entry point of velloccmd.
#include <malloc.h>

#include "velloccmd.h"

int main() {
  // Large passing buffers (a page's pictures and the protocol messages that carry them, megabytes
  // each) are mapped and given back whole when freed. glibc's own threshold rises with every such
  // buffer freed, after which they come from the heaps of the job threads and stay there: a long
  // batch then holds twice the memory, and more as it goes on.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  return VellocCmd_Main();
}
