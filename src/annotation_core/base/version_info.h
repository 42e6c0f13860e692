// The one source of the application's name and version and of the main files' format
// identifiers and schema versions. Nothing heavy is included: start-up reads it first.
#pragma once

#include <array>
#include <string_view>

namespace quorrin {

inline constexpr std::string_view APP_NAME = "Quorrin Studio";
inline constexpr std::string_view APP_VERSION = "2.2.0";
inline constexpr std::string_view APP_DISPLAY_VERSION = "2.2.0";
inline constexpr std::array<int, 4> APP_FILE_VERSION = {2, 2, 0, 0};

inline constexpr std::string_view PROJECT_FORMAT = "QuorrinProject";
inline constexpr int PROJECT_SCHEMA_VERSION = 3;
inline constexpr std::string_view DRAWING_FORMAT = "QuorrinDrawing";
inline constexpr int DRAWING_SCHEMA_VERSION = 2;
inline constexpr std::string_view WORKSPACE_FORMAT = "QuorrinWorkspace";
inline constexpr int WORKSPACE_SCHEMA_VERSION = 2;
inline constexpr std::string_view WORKSPACE_STATE_FORMAT = "QuorrinWorkspaceState";
inline constexpr int WORKSPACE_STATE_SCHEMA_VERSION = 2;
inline constexpr std::string_view RECOVERY_FORMAT = "QuorrinRecovery";
inline constexpr int RECOVERY_SCHEMA_VERSION = 2;

inline constexpr std::string_view PRODUCT_WEBSITE_URL = "https://quorrin.example/studio";
inline constexpr std::string_view SUPPORT_CONTACT_URL = "https://quorrin.example/studio/support";
inline constexpr std::string_view SUPPORT_EMAIL = "support@quorrin.example";

}  // namespace quorrin
