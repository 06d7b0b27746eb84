#pragma once
// Transfer bookkeeping shared by the transfer commands.
#include <memory>
#include <string>
#include <unordered_map>

#include "base/guarded.hpp"

struct TransferJob;     // a running upload, download or sync
struct ResumePoint;     // where a stopped transfer can continue
struct ChunkedUpload;   // an upload the page sends in pieces

struct TransferState {
  shell::Guarded<std::unordered_map<std::string, std::shared_ptr<TransferJob>>> jobs;
  shell::Guarded<std::unordered_map<std::string, std::shared_ptr<ResumePoint>>> resume_points;
  shell::Guarded<std::unordered_map<std::string, std::shared_ptr<ChunkedUpload>>> uploads;
};
