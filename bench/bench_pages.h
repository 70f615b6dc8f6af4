// Pages the benchmarks serve.
#pragma once

#include <string>

namespace velloc::bench {

// A page of 1000-pixel blocks, block i coloured rgb(37i, 91i, 255 - 7i) (each mod 256), so that any
// row of a picture of it can be checked.
inline std::string BlocksPage(int blocks) {
  std::string html = "<!doctype html><html><body style='margin:0'>";
  for (int i = 0; i < blocks; i++) {
    html += "<div style='height:1000px;background:rgb(" + std::to_string((i * 37) % 256) + "," +
            std::to_string((i * 91) % 256) + "," + std::to_string((255 - i * 7) % 256) + ")'></div>";
  }
  return html + "</body></html>";
}

}  // namespace velloc::bench
