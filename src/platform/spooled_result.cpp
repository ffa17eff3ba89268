/*
 * Keeps a result's bytes in memory up to the bound, then in the spill file, and passes them to the
 * target only in Commit: memory first, then the spill.
 */
#include "platform/spooled_result.h"

#include "quote/failure.h"

namespace insertquote::platform {

void SpooledResult::Write(std::string_view bytes) {
  // Once spilled, every later write goes to the spill even if it would fit in memory, so the bytes
  // keep their order.
  if (!spilled_ && memory_.size() + bytes.size() <= sizes_.spool_memory_bound) {
    memory_.append(bytes);
    return;
  }
  if (!spilled_) {
    if (!target_->OpenSpill()) FailWrite();
    spilled_ = true;
  }
  if (!target_->AppendToSpill(bytes)) FailWrite();
}

void SpooledResult::Commit() {
  target_->Open();
  if (!target_->Write(memory_)) FailWrite();
  if (spilled_ && !target_->CopySpill(sizes_.copy_piece)) FailWrite();
  if (!target_->Close()) FailWrite();
}

}  // namespace insertquote::platform
