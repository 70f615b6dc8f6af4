// The octree colour quantizer that gives GIF output a palette of its own. Each colour walks down
// eight levels, one bit of each channel per level; inner nodes sit in a list from which the front
// one is folded into a leaf whenever the tree holds more leaves than allowed. A node that colours
// keep passing moves back behind its neighbours of the same level, so the busiest branches are
// folded last.
#include <stdint.h>

#include "drawing.h"
#include "tarn-core.h"
#include "tracked_record.h"

static const char* const COLOR_QUANTIZER_TAG = "ColorQuantizerStruct (drawing)";

namespace {

struct Node {
  int level = 0;
  uint64_t pixelCount = 0;
  uint64_t sums[3] = {0, 0, 0};  // first, second, third byte of the pixels
  bool leaf = false;
  Node* children[8] = {};
  int paletteIndex = 0;
  Node* next = nullptr;  // reducible list
  Node* previous = nullptr;
};

}  // namespace

struct ColorQuantizerStruct {
  const char* tag = COLOR_QUANTIZER_TAG;
  Node* root = nullptr;
  int leafCount = 0;
  int leafMaximum = COLOR_QUANTIZER_DEFAULT_LEAVES;
  int palettized = 0;
  Node* reducibleFront = nullptr;
};

// Child slot at a level: bit (7 - level) of the third byte counts four, of the second two, of the
// first one.
static int ChildIndex(uint32_t value, int level) {
  int shift = 7 - level;
  return static_cast<int>(((value >> shift) & 1) << 2 | ((value >> (8 + shift)) & 1) << 1 |
                          ((value >> (16 + shift)) & 1));
}

static void Unlink(ColorQuantizerStruct* quantizer, Node* node) {
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else if (quantizer->reducibleFront == node) {
    quantizer->reducibleFront = node->next;
  }
  if (node->next != nullptr) node->next->previous = node->previous;
  node->next = node->previous = nullptr;
}

static void PushFront(ColorQuantizerStruct* quantizer, Node* node) {
  node->previous = nullptr;
  node->next = quantizer->reducibleFront;
  if (node->next != nullptr) node->next->previous = node;
  quantizer->reducibleFront = node;
}

// A passed inner node goes behind the run of same-level nodes that directly follows it; when that
// run reaches the end of the list the node stays where it is.
static void MoveBehindLevelRun(ColorQuantizerStruct* quantizer, Node* node) {
  Node* last = node->next;
  if (last == nullptr || last->level != node->level) return;
  while (last->next != nullptr && last->next->level == node->level) last = last->next;
  if (last->next == nullptr) return;
  Unlink(quantizer, node);
  node->previous = last;
  node->next = last->next;
  last->next->previous = node;
  last->next = node;
}

static Node* NewNode(ColorQuantizerStruct* quantizer, int level) {
  Node* node = TRACKED_NEW(Node);
  if (node == nullptr) return nullptr;
  node->level = level;
  if (level == 8) {
    node->leaf = true;
    quantizer->leafCount++;
  } else {
    PushFront(quantizer, node);
  }
  return node;
}

static void FreeNode(Node* node) {
  if (node == nullptr) return;
  for (Node* child : node->children) FreeNode(child);
  TRACKED_DELETE(node);
}

static void Reduce(ColorQuantizerStruct* quantizer) {
  Node* node = quantizer->reducibleFront;
  if (node == nullptr) return;
  Unlink(quantizer, node);
  int freed = 0;
  for (Node*& child : node->children) {
    if (child == nullptr) continue;
    for (int channel = 0; channel < 3; ++channel) node->sums[channel] += child->sums[channel];
    FreeNode(child);  // children of a node in the list's front are leaves or already folded
    child = nullptr;
    freed++;
  }
  quantizer->leafCount -= freed;
  node->leaf = true;
  quantizer->leafCount++;
}

int ColorQuantizer_Create(ColorQuantizerStruct** quantizer) {
  TARN_CHECK_POINTER(quantizer);
  *quantizer = TRACKED_NEW(ColorQuantizerStruct);
  return *quantizer != nullptr ? 1 : 0;
}

int ColorQuantizer_Destroy(ColorQuantizerStruct** quantizer) {
  TARN_CHECK_POINTER(quantizer);
  TARN_CHECK_HANDLE(*quantizer, COLOR_QUANTIZER_TAG);
  FreeNode((*quantizer)->root);
  TRACKED_DELETE(*quantizer);
  *quantizer = nullptr;
  return 1;
}

int ColorQuantizer_SetLeafMaximum(ColorQuantizerStruct* quantizer, int maximum) {
  TARN_CHECK_HANDLE(quantizer, COLOR_QUANTIZER_TAG);
  if (maximum < 1 || maximum > PALETTE_CAPACITY) return 0;
  quantizer->leafMaximum = maximum;
  return 1;
}

// One walk of a colour down the tree, counted `count` times.
static int Walk(ColorQuantizerStruct* quantizer, uint32_t value, uint32_t count) {
  if (quantizer->root == nullptr) {
    quantizer->root = NewNode(quantizer, 0);
    if (quantizer->root == nullptr) return 0;
  }
  Node* node = quantizer->root;
  bool created = false;  // a node made by this colour stays at the front
  for (;;) {
    node->pixelCount += count;
    if (node->leaf) break;
    if (!created) MoveBehindLevelRun(quantizer, node);
    Node*& child = node->children[ChildIndex(value, node->level)];
    if (child == nullptr) {
      child = NewNode(quantizer, node->level + 1);
      if (child == nullptr) return 0;
      created = true;
    }
    node = child;
  }
  node->sums[0] += static_cast<uint64_t>((value >> 16) & 0xFF) * count;
  node->sums[1] += static_cast<uint64_t>((value >> 8) & 0xFF) * count;
  node->sums[2] += static_cast<uint64_t>(value & 0xFF) * count;
  while (quantizer->leafCount > quantizer->leafMaximum && quantizer->reducibleFront != nullptr) {
    Reduce(quantizer);
  }
  return 1;
}

int ColorQuantizer_AddColorRun(ColorQuantizerStruct* quantizer, uint32_t value, uint32_t count) {
  TARN_CHECK_HANDLE(quantizer, COLOR_QUANTIZER_TAG);
  if (count == 0) return 1;
  if (!Walk(quantizer, value, 1)) return 0;
  // The second walk of a colour passes only existing nodes and moves each behind its level's run;
  // after it the list no longer changes for that colour, so the rest of the run only adds up.
  return count > 1 ? Walk(quantizer, value, count - 1) : 1;
}

int ColorQuantizer_AddColor(ColorQuantizerStruct* quantizer, uint32_t value) {
  return ColorQuantizer_AddColorRun(quantizer, value, 1);
}

static void AssignEntries(Node* node, PaletteStruct* palette, int* next) {
  if (node == nullptr) return;
  if (node->leaf) {
    PaletteEntryStruct& entry = palette->Entries[*next];
    uint64_t count = node->pixelCount != 0 ? node->pixelCount : 1;
    entry.First = static_cast<uint8_t>(node->sums[0] / count);
    entry.Second = static_cast<uint8_t>(node->sums[1] / count);
    entry.Third = static_cast<uint8_t>(node->sums[2] / count);
    node->paletteIndex = (*next)++;
    return;
  }
  for (Node* child : node->children) AssignEntries(child, palette, next);
}

int ColorQuantizer_BuildPalette(ColorQuantizerStruct* quantizer, PaletteStruct* palette) {
  TARN_CHECK_HANDLE(quantizer, COLOR_QUANTIZER_TAG);
  TARN_CHECK_POINTER(palette);
  if (quantizer->leafCount > palette->Count || palette->Count > PALETTE_CAPACITY) {
    DEBUG_LOG("Error: Palette too small for the quantized colors [%d/%d]\n", quantizer->leafCount,
              palette->Count);
    return 0;
  }
  int next = 0;
  AssignEntries(quantizer->root, palette, &next);
  quantizer->palettized = 1;
  return 1;
}

int ColorQuantizer_GetIndex(ColorQuantizerStruct* quantizer, uint32_t value, int* index) {
  TARN_CHECK_HANDLE(quantizer, COLOR_QUANTIZER_TAG);
  TARN_CHECK_POINTER(index);
  if (!quantizer->palettized) {
    DEBUG_LOG("Error: Color quantizer must be palettized before indexing can occur\n");
    return 0;
  }
  Node* node = quantizer->root;
  while (node != nullptr && !node->leaf) node = node->children[ChildIndex(value, node->level)];
  if (node == nullptr) return 0;  // a colour that was never added
  *index = node->paletteIndex;
  return 1;
}

int ColorQuantizer_GetLeafCount(ColorQuantizerStruct* quantizer, int* count) {
  TARN_CHECK_HANDLE(quantizer, COLOR_QUANTIZER_TAG);
  TARN_CHECK_POINTER(count);
  *count = quantizer->leafCount;
  return 1;
}
