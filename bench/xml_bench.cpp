// XML reader speed on a generated document of about 1 MB: load alone, lookup alone, and the
// load followed by a lookup of the last setting (the way configuration files are read).
#include <benchmark/benchmark.h>

#include <string>

#include "xml.h"

namespace {

// About 1 MB: one root with settings that have attributes, entities and a nested child each.
const std::string& Document() {
  // Built once on the first call and shared by every benchmark, so generating the text is never
  // timed.
  static const std::string text = [] {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated -->\n<Velloc>\n";
    // Settings are added until the text reaches 1 << 20 = 1,048,576 bytes; the last one pushes it
    // slightly past that, before the closing root tag.
    for (int i = 0; out.size() < (1u << 20); ++i) {
      std::string n = std::to_string(i);
      // Each element name carries its index (Setting0, Setting1, …), so a path selects exactly one
      // setting.
      out += "\t<Setting" + n + " id=\"" + n + "\" kind='text'>\n\t\tvalue &amp; more " + n + "\n";
      out += "\t\t<Child>http://example.com/?a=" + n + "&amp;b=2</Child>\n\t</Setting" + n + ">\n";
    }
    out += "</Velloc>\n";
    return out;
  }();
  return text;
}

std::string LastSettingPath() {
  const std::string& text = Document();
  // Closing tags begin with "</", so this finds the last opening tag; for "<Setting9000 id=" the
  // substring between '<' and the blank gives the path "Velloc.Setting9000.Child".
  size_t at = text.rfind("<Setting");
  size_t end = text.find(' ', at);
  return "Velloc." + text.substr(at + 1, end - at - 1) + ".Child";
}

void BM_XmlLoad(benchmark::State& state) {
  const std::string& text = Document();
  XmlStruct* xml = nullptr;
  Xml_Create(&xml);
  // Only the load is timed, reusing one object for every iteration.
  for (auto _ : state) {
    benchmark::DoNotOptimize(Xml_LoadBuffer(xml, text.data(), static_cast<int>(text.size())));
  }
  // Reports throughput as document bytes per iteration.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  Xml_Destroy(&xml);
}
BENCHMARK(BM_XmlLoad)->Unit(benchmark::kMillisecond);

void BM_XmlFindLast(benchmark::State& state) {
  const std::string& text = Document();
  const std::string path = LastSettingPath();
  XmlStruct* xml = nullptr;
  Xml_Create(&xml);
  // Loaded once outside the timed loop, so each iteration measures the lookup alone.
  Xml_LoadBuffer(xml, text.data(), static_cast<int>(text.size()));
  MemberStruct* member = nullptr;
  for (auto _ : state) {
    if (!Xml_Find(xml, path.c_str(), &member)) state.SkipWithError("path not found");
    benchmark::DoNotOptimize(member);
  }
  Xml_Destroy(&xml);
}
BENCHMARK(BM_XmlFindLast)->Unit(benchmark::kMicrosecond);

void BM_XmlLoadAndFind(benchmark::State& state) {
  const std::string& text = Document();
  const std::string path = LastSettingPath();
  XmlStruct* xml = nullptr;
  Xml_Create(&xml);
  MemberStruct* member = nullptr;
  for (auto _ : state) {
    // Each iteration pays for a full load before the lookup, as when a configuration file is read.
    Xml_LoadBuffer(xml, text.data(), static_cast<int>(text.size()));
    if (!Xml_Find(xml, path.c_str(), &member)) state.SkipWithError("path not found");
    benchmark::DoNotOptimize(member);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  Xml_Destroy(&xml);
}
BENCHMARK(BM_XmlLoadAndFind)->Unit(benchmark::kMillisecond);

void BM_XmlWrite(benchmark::State& state) {
  const std::string& text = Document();
  XmlStruct* xml = nullptr;
  Xml_Create(&xml);
  Xml_LoadBuffer(xml, text.data(), static_cast<int>(text.size()));
  int size = 0;
  // The output buffer is sized once from the loaded tree and reused by every timed write.
  Xml_GetWriteSize(xml, &size);
  std::string out(static_cast<size_t>(size), '\0');
  for (auto _ : state) benchmark::DoNotOptimize(Xml_WriteBuffer(xml, out.data(), size));
  Xml_Destroy(&xml);
}
BENCHMARK(BM_XmlWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
