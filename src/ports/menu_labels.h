// The exact labels of the main window's menus. Code that enables or disables an entry names it
// by its menu and one of these constants, never by a literal or by reading the text back from
// the widget; the blanks inside the labels that show a key are part of them.
#pragma once

#include <string_view>

namespace quorrin::menu_labels {

// Menu bar, left to right.
inline constexpr std::string_view FILE_MENU = "File";
inline constexpr std::string_view EDIT_MENU = "Edit";
inline constexpr std::string_view TOOLS_MENU = "Tools";
inline constexpr std::string_view SETTINGS_MENU = "Settings";
inline constexpr std::string_view HELP_MENU = "Help";

// File; the five cascades are entries of File under these labels.
inline constexpr std::string_view LOAD_IMAGE = "Load Image";
inline constexpr std::string_view EXPORT_CSV = "Export CSV";
inline constexpr std::string_view DRAWING = "Drawing";
inline constexpr std::string_view PROJECT = "Project";
inline constexpr std::string_view WORKSPACE = "Workspace";
inline constexpr std::string_view EXPORT_FORMAT = "Export Format";
inline constexpr std::string_view BATCH_EXPORT = "Batch Export...";
inline constexpr std::string_view SAVE_MASK = "Save Mask";
inline constexpr std::string_view EXPORT_CANVAS = "Export Canvas";
inline constexpr std::string_view EXIT = "Exit";

// File > Drawing
inline constexpr std::string_view SAVE_DRAWING = "Save Drawing";
inline constexpr std::string_view LOAD_DRAWING = "Load Drawing";
inline constexpr std::string_view IMPORT_COCO_ANNOTATIONS = "Import COCO Annotations";
inline constexpr std::string_view IMPORT_YOLO_SEGMENTATION = "Import YOLO Segmentation";

// File > Project
inline constexpr std::string_view SAVE_PROJECT = "Save Project";
inline constexpr std::string_view SAVE_PROJECT_AS = "Save Project As...";
inline constexpr std::string_view LOAD_PROJECT = "Load Project";

// File > Workspace
inline constexpr std::string_view NEW_WORKSPACE = "New Workspace...";
inline constexpr std::string_view OPEN_WORKSPACE = "Open Workspace...";
inline constexpr std::string_view SAVE_WORKSPACE = "Save Workspace";
inline constexpr std::string_view ADD_IMAGES = "Add Images...";
inline constexpr std::string_view ADD_FOLDER_RECURSIVELY = "Add Folder Recursively...";
inline constexpr std::string_view WORKSPACE_MANAGER = "Workspace Manager";
inline constexpr std::string_view BATCH_EXPORT_WORKSPACE = "Batch Export Workspace...";
inline constexpr std::string_view CLOSE_WORKSPACE = "Close Workspace";

// File > Export Format
inline constexpr std::string_view EXPORT_TO_LABELME = "Export to LabelMe";
inline constexpr std::string_view EXPORT_TO_VOC = "Export to VOC";
inline constexpr std::string_view EXPORT_TO_COCO = "Export to COCO";
inline constexpr std::string_view EXPORT_TO_YOLO = "Export to YOLO Segmentation";
inline constexpr std::string_view EXPORT_TO_SVG = "Export to SVG";
inline constexpr std::string_view EXPORT_TO_DXF = "Export to CAD (DXF)";

// File > Save Mask
inline constexpr std::string_view MASK_AS_BINARY = "as Binary";
inline constexpr std::string_view MASK_AS_COLOR = "as Color";

// File > Export Canvas
inline constexpr std::string_view SNAPSHOT_AS_PNG = "Snapshot as PNG";
inline constexpr std::string_view FULL_CANVAS_AS_PNG = "Full Canvas as PNG";

// Edit: four blanks after "Step Back", eleven after "Redo" and after "Undo".
inline constexpr std::string_view STEP_BACK = "Step Back    Backspace";
inline constexpr std::string_view REDO = "Redo           Ctrl-Y";
inline constexpr std::string_view UNDO = "Undo           Ctrl-Z";
inline constexpr std::string_view HISTORY_VIEWER = "History Viewer";

// Tools: four blanks before "Ctrl+T" and before "Ctrl+Shift+Q".
inline constexpr std::string_view AUTO_DETECT_POLYGONS = "Auto Detect Polygons (for Charts/Diagrams)";
inline constexpr std::string_view TRANSFORM_TOOL = "Transform Tool    Ctrl+T";
inline constexpr std::string_view NODE_EDITOR = "Professional Node Editor";
inline constexpr std::string_view RECOGNIZE_GEOMETRY = "Recognize Selected Engineering Geometry...";
inline constexpr std::string_view GEOMETRIC_CONSTRAINTS = "Engineering Geometric Constraints...";
inline constexpr std::string_view SMART_BOUNDARY = "Smart Boundary from Image...";
inline constexpr std::string_view DISCOVER_OBJECTS = "Discover Multiple Objects...";
inline constexpr std::string_view WORKSPACE_AUTO_ANNOTATION = "Workspace Auto-Annotation...";
inline constexpr std::string_view CHANGE_CENTER = "Auto-Annotation Change Center...";
inline constexpr std::string_view WORKFLOW_PROFILES = "Production Workflow Profiles...";
inline constexpr std::string_view QUALITY_CONTROL = "Annotation Quality Control    Ctrl+Shift+Q";
inline constexpr std::string_view INSPECTION_TWIN = "Inspection Twin (Golden Template)...";
inline constexpr std::string_view INSPECTION_RECIPE = "Inspection Recipe...";

// Settings
inline constexpr std::string_view PREFERENCES = "Preferences";

// Help
inline constexpr std::string_view HELP_CENTER = "Help (F1)";
inline constexpr std::string_view LICENSE_AGREEMENT = "License Agreement";
inline constexpr std::string_view PRIVACY_NOTICE = "Privacy Notice";
inline constexpr std::string_view THIRD_PARTY_NOTICES = "Third-Party Notices";
inline constexpr std::string_view CREATE_SUPPORT_BUNDLE = "Create Support Bundle...";
inline constexpr std::string_view PRODUCT_WEBSITE = "Quorrin Website";
inline constexpr std::string_view CONTACT_SUPPORT = "Contact Support";
inline constexpr std::string_view ABOUT = "About...";

}  // namespace quorrin::menu_labels
