# The fuzz targets, one per reader of outside files; each has fuzz/<name>.cpp and its corpus
# in fuzz/corpus/<name>/.
set(QUORRIN_FUZZ_TARGETS
  fuzz_json
  fuzz_project
  fuzz_png
  fuzz_drawing
  fuzz_pixel_csv
  fuzz_settings
  fuzz_workspace_manifest
  fuzz_workspace_state
  fuzz_workspace_open
  fuzz_recovery
  fuzz_base64
  fuzz_support_log
  fuzz_product_document
  fuzz_coco_import
  fuzz_yolo_import
  fuzz_inspection_recipe
  fuzz_batch_report
  fuzz_analyzed_proposals
  fuzz_workflow_profile
  fuzz_review_session)
