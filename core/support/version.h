#pragma once
// The text that both programs print after their name for --version.
constexpr const char ozkit_version[] = "Veltra ozkit 3.2";
