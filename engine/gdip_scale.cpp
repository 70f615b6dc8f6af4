// The resampler behind scaled encoder images: separable, with a tent (bilinear) filter that widens
// with the reduction when shrinking, so every source pixel counts and thin text lines do not vanish.
// Rows are computed while the encoder asks for them; only as many horizontally resampled source
// rows are kept as one output row needs.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "gdip_internal.h"

namespace {

constexpr int kWeightBits = 14;           // weights of one output pixel add up to 1 << 14
constexpr int kIntermediateShift = 6;     // horizontal results keep 8 fraction bits in 16 bits
constexpr int kFinalShift = 2 * kWeightBits - kIntermediateShift;

// For each output position: the first source position and the weights of the following ones.
struct Taps {
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  std::vector<int32_t> offset;  // into weights
  std::vector<int16_t> weights;
  int maximumCount = 1;
};

Taps MakeTaps(int sourceSize, int targetSize) {
  Taps taps;
  double scale = static_cast<double>(sourceSize) / targetSize;
  double radius = std::max(1.0, scale);
  std::vector<double> raw;
  for (int out = 0; out < targetSize; ++out) {
    double center = (out + 0.5) * scale - 0.5;
    int low = static_cast<int>(ceil(center - radius));
    int high = static_cast<int>(floor(center + radius));
    int first = std::max(low, 0);
    int last = std::min(high, sourceSize - 1);
    if (last < first) first = last = std::clamp(static_cast<int>(lround(center)), 0, sourceSize - 1);
    raw.assign(static_cast<size_t>(last - first + 1), 0.0);
    double total = 0;
    for (int i = low; i <= high; ++i) {
      double weight = 1.0 - fabs(i - center) / radius;
      if (weight <= 0) continue;
      raw[static_cast<size_t>(std::clamp(i, first, last) - first)] += weight;  // edges repeat
      total += weight;
    }
    if (total <= 0) {
      raw.assign(raw.size(), 0.0);
      raw[0] = total = 1;
    }
    // Drop zero weights at both ends, then round to fixed point keeping the sum exact.
    size_t begin = 0, end = raw.size();
    while (begin + 1 < end && raw[begin] == 0) ++begin;
    while (end - 1 > begin && raw[end - 1] == 0) --end;
    taps.first.push_back(first + static_cast<int32_t>(begin));
    taps.count.push_back(static_cast<int32_t>(end - begin));
    taps.offset.push_back(static_cast<int32_t>(taps.weights.size()));
    int sum = 0;
    size_t largest = begin;
    for (size_t i = begin; i < end; ++i) {
      int16_t fixed = static_cast<int16_t>(lround(raw[i] / total * (1 << kWeightBits)));
      taps.weights.push_back(fixed);
      sum += fixed;
      if (raw[i] > raw[largest]) largest = i;
    }
    taps.weights[taps.offset.back() + (largest - begin)] += static_cast<int16_t>((1 << kWeightBits) - sum);
    taps.maximumCount = std::max(taps.maximumCount, static_cast<int>(end - begin));
  }
  return taps;
}

class ScaledRows : public PixelRows {
 public:
  ScaledRows(std::shared_ptr<PixelRows> source, int width, int height)
      : PixelRows(width, height), source_(std::move(source)) {
    identity_ = width == source_->Width() && height == source_->Height();
    if (identity_) return;
    horizontal_ = MakeTaps(source_->Width(), width);
    vertical_ = MakeTaps(source_->Height(), height);
    ringSize_ = vertical_.maximumCount;
    ring_.resize(static_cast<size_t>(ringSize_) * width * 3);
    ringRow_.assign(static_cast<size_t>(ringSize_), -1);
    out_.resize(static_cast<size_t>(width) * 3);
  }

  const uint8_t* Row(int y) override {
    // At the same size the filter has a single tap of weight one: the source row itself.
    if (identity_) return source_->Row(y);
    const int width = Width();
    const int first = vertical_.first[y];
    const int count = vertical_.count[y];
    const int16_t* weights = &vertical_.weights[vertical_.offset[y]];
    for (int k = 0; k < count; ++k) Fill(first + k);
    uint32_t* accumulator = Accumulator(width);
    memset(accumulator, 0, static_cast<size_t>(width) * 3 * sizeof(uint32_t));
    for (int k = 0; k < count; ++k) {
      const uint16_t* line = RingLine(first + k);
      const uint32_t weight = static_cast<uint16_t>(weights[k]);
      for (int i = 0; i < width * 3; ++i) accumulator[i] += weight * line[i];
    }
    for (int i = 0; i < width * 3; ++i) {
      uint32_t value = (accumulator[i] + (1u << (kFinalShift - 1))) >> kFinalShift;
      out_[i] = static_cast<uint8_t>(value > 255 ? 255 : value);
    }
    return out_.data();
  }

  void Rewind() override {
    source_->Rewind();
    std::fill(ringRow_.begin(), ringRow_.end(), -1);
  }

 private:
  uint16_t* RingLine(int sourceRow) {
    return &ring_[static_cast<size_t>(sourceRow % ringSize_) * Width() * 3];
  }

  uint32_t* Accumulator(int width) {
    accumulator_.resize(static_cast<size_t>(width) * 3);
    return accumulator_.data();
  }

  // Resamples one source row horizontally into the ring, unless it is there already.
  void Fill(int sourceRow) {
    int& held = ringRow_[static_cast<size_t>(sourceRow % ringSize_)];
    if (held == sourceRow) return;
    held = sourceRow;
    const uint8_t* in = source_->Row(sourceRow);
    uint16_t* line = RingLine(sourceRow);
    const int width = Width();
    for (int x = 0; x < width; ++x) {
      const uint8_t* pixel = in + static_cast<size_t>(horizontal_.first[x]) * 3;
      const int16_t* weights = &horizontal_.weights[horizontal_.offset[x]];
      uint32_t b = 0, g = 0, r = 0;
      for (int k = 0, count = horizontal_.count[x]; k < count; ++k, pixel += 3) {
        uint32_t weight = static_cast<uint16_t>(weights[k]);
        b += weight * pixel[0];
        g += weight * pixel[1];
        r += weight * pixel[2];
      }
      constexpr uint32_t half = 1u << (kIntermediateShift - 1);
      line[x * 3 + 0] = static_cast<uint16_t>((b + half) >> kIntermediateShift);
      line[x * 3 + 1] = static_cast<uint16_t>((g + half) >> kIntermediateShift);
      line[x * 3 + 2] = static_cast<uint16_t>((r + half) >> kIntermediateShift);
    }
  }

  std::shared_ptr<PixelRows> source_;
  bool identity_ = false;
  Taps horizontal_;
  Taps vertical_;
  int ringSize_ = 1;
  std::vector<uint16_t> ring_;
  std::vector<int> ringRow_;
  std::vector<uint32_t> accumulator_;
  std::vector<uint8_t> out_;
};

}  // namespace

std::shared_ptr<PixelRows> PixelRows_Scaled(std::shared_ptr<PixelRows> source, int width, int height) {
  return std::make_shared<ScaledRows>(std::move(source), width, height);
}
