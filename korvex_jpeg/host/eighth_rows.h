// A decode at 1/8 of a scan read as one segment (no restart markers), on two of the host's
// threads: one reads the stream and leaves what each MCU's pixels take of it in a record; the
// other makes each MCU row's pixels as soon as its records are there. Reading the stream is most
// of the work: the pixels come off it.
//
// Any free thread makes the rows left over, and the reader never waits: however the threads are
// scheduled, one after the other included, every row is made once and the decode ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vexa {

// What the pixels at 1/8 take of an MCU: each block's DC, and at 4:2:0 the rows of the chroma
// blocks that reach their quarters (natural rows 0, 1, 3, 5 and 7; eighth_scale.h).
struct EighthValues {
  int16_t dc[6];
  int16_t chromaRows[2][5][8];
};

struct EighthRows {
  EighthValues* values;  // one per MCU
  uint32_t mcuRows;
  std::atomic<bool> started{false};  // the reader has begun
  std::atomic<uint32_t> next{0};     // the next MCU row to claim

  // The reader's news: `rows` MCU rows have all their values in the planes.
  void decoded(uint32_t rows) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      decoded_ = rows;
    }
    moved_.notify_all();
  }
  // The reader has stopped, at the end or at a stream error.
  void finished() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    moved_.notify_all();
  }

  // Claims rows and makes them, `makeRow(row)`, until none is left, each once its values are
  // there, sleeping meanwhile; rows the reader never reached (a stream error) are left alone.
  template <class MakeRow>
  void makeRows(const MakeRow& makeRow) {
    for (uint32_t row = next.fetch_add(1); row < mcuRows; row = next.fetch_add(1)) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        moved_.wait(lock, [&] { return decoded_ > row || finished_; });
        if (decoded_ <= row) return;
      }
      makeRow(row);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable moved_;
  uint32_t decoded_ = 0;
  bool finished_ = false;
};

}  // namespace vexa
