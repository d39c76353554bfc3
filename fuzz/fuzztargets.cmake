# The libraries each fuzz target links, by its name: shared by the libFuzzer build (fuzz/) and
# the sanitized build's replay programs (fuzz/replay/). PACKWRITER names the pack tool's
# writers' library of the build.
function(qex_fuzz_link name packwriter)
  target_link_libraries(${name} PRIVATE keel)
  # Targets named fuzz_engine_* exercise the engine base layer.
  if(name MATCHES "^fuzz_engine_")
    target_link_libraries(${name} PRIVATE engine_base)
  endif()
  if(name MATCHES "^fuzz_engine_filesys_")
    target_link_libraries(${name} PRIVATE engine_filesys)
  endif()
  # Targets named fuzz_d3dx_* exercise the graphics stand-ins.
  if(name MATCHES "^fuzz_d3dx_")
    target_link_libraries(${name} PRIVATE platform_d3d9)
  endif()
  # Targets named fuzz_grd_* exercise the graphics device and shader system.
  if(name MATCHES "^fuzz_grd_")
    target_link_libraries(${name} PRIVATE engine_grd)
  endif()
  # Targets named fuzz_reflx_* exercise the identifiable-object services.
  if(name MATCHES "^fuzz_reflx_")
    target_link_libraries(${name} PRIVATE engine_reflx)
  endif()
  # Targets named fuzz_expo_* exercise the models data list.
  if(name MATCHES "^fuzz_expo_")
    target_link_libraries(${name} PRIVATE engine_script)
  endif()
  # Targets named fuzz_world_* exercise the world's object types and file readers.
  if(name MATCHES "^fuzz_world_")
    target_link_libraries(${name} PRIVATE engine_world)
  endif()
  # Targets named fuzz_tovar_* exercise the navigation library.
  if(name MATCHES "^fuzz_tovar_")
    target_link_libraries(${name} PRIVATE tovar)
  endif()
  # Targets named fuzz_types_* exercise the object types above the world.
  if(name MATCHES "^fuzz_types_")
    target_link_libraries(${name} PRIVATE engine_types_flexi engine_types_gbv engine_types_rdp engine_types_zones
                          engine_types_gfx engine_types_vif engine_types_graphic engine_types_par engine_world
                          ${packwriter})
  endif()
  # The sound-bank and sound-area types' targets read their files with the sound type library.
  if(name STREQUAL "fuzz_types_snkfile" OR name STREQUAL "fuzz_types_snffile" OR name STREQUAL "fuzz_types_snlfiles")
    target_link_libraries(${name} PRIVATE engine_types_sound)
  endif()
  # The grid target reads its files with the grid library.
  if(name STREQUAL "fuzz_types_gridfile")
    target_link_libraries(${name} PRIVATE engine_types_grid)
  endif()
  # The network target reads its files with the network library.
  if(name STREQUAL "fuzz_types_netfile")
    target_link_libraries(${name} PRIVATE engine_types_net)
  endif()
  # The designer-data target reads its files with the design-stock, mailbox, replication and group
  # libraries.
  if(name STREQUAL "fuzz_types_logicfiles")
    target_link_libraries(${name} PRIVATE engine_types_dst engine_types_mssg engine_types_rep engine_types_grp)
  endif()
  # The navigation target reads NAV and NMOB files with the navigation types' library.
  if(name STREQUAL "fuzz_types_navfiles")
    target_link_libraries(${name} PRIVATE engine_types_nav)
  endif()
  # The logic-graph target reads graph bodies with the logic-graph library.
  if(name STREQUAL "fuzz_types_trellisgraph")
    target_link_libraries(${name} PRIVATE engine_types_trellis)
  endif()
  # The track-set target reads its sets with the animation library and the kinds' library.
  if(name STREQUAL "fuzz_types_eventtracks")
    target_link_libraries(${name} PRIVATE engine_types_events engine_anim)
  endif()
  # The physics object types' target reads their files with the physics type library.
  if(name STREQUAL "fuzz_types_physicsfiles")
    target_link_libraries(${name} PRIVATE engine_types_physics)
  endif()
  # The configuration files' target also loads sound-prefetch files, with the pack tool's
  # writers for its seeds.
  if(name STREQUAL "fuzz_slib_configfiles")
    target_link_libraries(${name} PRIVATE engine_types_sound ${packwriter})
  endif()
  # Targets named fuzz_slib_* exercise the sound library's readers.
  if(name MATCHES "^fuzz_slib_")
    target_link_libraries(${name} PRIVATE slib)
  endif()
  # The descriptor, mix, bank and container-file targets write their seeds with the pack tool's writers.
  if(name STREQUAL "fuzz_slib_descriptors" OR name STREQUAL "fuzz_slib_mixfiles" OR name STREQUAL "fuzz_slib_banks"
     OR name STREQUAL "fuzz_slib_containerfiles")
    target_link_libraries(${name} PRIVATE ${packwriter})
  endif()
  # Targets named fuzz_ui_* exercise the text-list type's readers.
  if(name MATCHES "^fuzz_ui_")
    target_link_libraries(${name} PRIVATE engine_ui_text ${packwriter})
  endif()
  # Targets named fuzz_anim_* exercise the animation file readers.
  if(name MATCHES "^fuzz_anim_")
    target_link_libraries(${name} PRIVATE engine_anim ${packwriter})
  endif()
  # Targets named fuzz_motion_* exercise the physics library.
  if(name MATCHES "^fuzz_motion_")
    target_link_libraries(${name} PRIVATE motion)
  endif()
  # The cloth target writes its seeds with the pack tool's cloth writer, the chunk-stream
  # one its cloth bodies with the pack tool's cloth step.
  if(name STREQUAL "fuzz_motion_cloth" OR name STREQUAL "fuzz_motion_chunkstream")
    target_link_libraries(${name} PRIVATE ${packwriter})
  endif()
  # Targets named fuzz_app_* exercise the application shell.
  if(name MATCHES "^fuzz_app_")
    target_link_libraries(${name} PRIVATE engine_app)
  endif()
  # Targets named fuzz_script_* exercise the script files.
  if(name MATCHES "^fuzz_script_")
    target_link_libraries(${name} PRIVATE engine_script engine_script_testsupport ${packwriter})
  endif()
  # Targets named fuzz_tools_* exercise the pack tool's source readers.
  if(name MATCHES "^fuzz_tools_")
    target_link_libraries(${name} PRIVATE ${packwriter})
  endif()
  # Targets named fuzz_wisp_* exercise the UI player's readers.
  if(name MATCHES "^fuzz_wisp_")
    target_link_libraries(${name} PRIVATE wisp)
  endif()
  # The host files target writes its seeds with the pack tool's host font and atlas writers.
  if(name STREQUAL "fuzz_wisp_hostfiles")
    target_link_libraries(${name} PRIVATE ${packwriter})
  endif()
  # The markup tokenizer's target runs expat beside it (libexpat1-dev); expat is never
  # linked into the engine.
  if(name STREQUAL "fuzz_wisp_xml")
    find_library(FUZZ_EXPAT expat REQUIRED)
    target_link_libraries(${name} PRIVATE ${FUZZ_EXPAT})
  endif()
  # Targets named fuzz_rx3_* exercise the renderer's readers.
  if(name MATCHES "^fuzz_rx3_")
    target_link_libraries(${name} PRIVATE rx3)
  endif()
endfunction()
