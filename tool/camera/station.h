// The station's own camera profile: the profile of the camera fixed at a calibration station,
// which every run uses without being told, so that runs the window starts (it passes no camera
// option) take the camera's lens out too.
//
// Looked for in this order:
//   1. the environment variable MORVEX_CAMERA_PROFILE: the profile's path, or "none" for no profile;
//   2. camera.yml in the user's configuration folder: $XDG_CONFIG_HOME/MorvexCLi/ (else
//      ~/.config/MorvexCLi/) on Linux, %APPDATA%\MorvexCLi\ on Windows, when that file exists.
#pragma once

#include <optional>
#include <string>

namespace morvex {

constexpr const char *kStationProfileVariable = "MORVEX_CAMERA_PROFILE";
// The word that stands for no profile, in the variable and in --camera.
constexpr const char *kNoProfile = "none";

struct ProfileSource {
    std::string path; // UTF-8
    std::string from; // how it was found, for the log and the record: "--camera", "MORVEX_CAMERA_PROFILE", ...
};

// An environment variable's value as UTF-8 (read as wide characters on Windows); empty when unset.
std::optional<std::string> environmentVariable(const char *name);

// The user's configuration folder for the tool, UTF-8: where camera.yml is looked for. Empty when
// the system names none (no XDG_CONFIG_HOME, HOME or APPDATA).
std::string configurationFolder();

// The station's profile, if there is one: the variable's path (which must then exist: reading it
// says so), else the configuration folder's camera.yml when it exists.
std::optional<ProfileSource> stationProfile();

} // namespace morvex
