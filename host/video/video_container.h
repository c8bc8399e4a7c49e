// Which container a video's file name asks for: its extension, in any case. Anything else is
// refused rather than written as an MP4 under a name that says otherwise.
#pragma once

#include <optional>
#include <string>

namespace host {

enum class VideoContainer { mp4, matroska };

inline std::optional<VideoContainer> video_container(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension == "mp4") return VideoContainer::mp4;
  if (extension == "mkv") return VideoContainer::matroska;
  return std::nullopt;
}

}  // namespace host
