#pragma once
// How the cloud tests compare instance lists: as the page receives them, and by id.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/cloud.hpp"

namespace cloud_lists {

inline std::string dump(const std::vector<cloud::CloudInstance>& list) {
  auto a = nlohmann::ordered_json::array();
  for (const auto& i : list) a.push_back(cloud::to_json(i));
  return a.dump();
}

// The ids of a listing command's reply, in its order.
inline std::vector<std::string> ids_of(const std::string& body) {
  std::vector<std::string> out;
  const auto reply = nlohmann::json::parse(body);
  for (const auto& i : reply["instances"]) out.push_back(i["id"]);
  return out;
}

}  // namespace cloud_lists
