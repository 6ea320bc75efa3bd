# The generated application configuration: identity, window, policy and open scope from app_config/ at configure
# time; permissions from the command table, and the page built by Vite and embedded with Brotli, at build time.
# Defines the GTK-free static library ov_app_config (src/app/app_config.cpp and the generated sources).

pkg_check_modules(OV_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_program(OV_NPM npm REQUIRED)
find_program(OV_FLOCK flock REQUIRED)

set(ov_cfg_dir "${CMAKE_SOURCE_DIR}/app_config")
set(ov_web_dir "${CMAKE_SOURCE_DIR}/web")
set(ov_gen_dir "${OV_GENERATED_DIR}/app_config")
file(MAKE_DIRECTORY "${ov_gen_dir}" "${CMAKE_BINARY_DIR}/web")

function(ov_read_json out path)
  file(READ "${path}" text)
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(ov_json_get out json file)
  string(JSON value ERROR_VARIABLE err GET "${json}" ${ARGN})
  if(err)
    message(FATAL_ERROR "${file}: ${err}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# ---- configure time: the fixed values ----
set(ov_settings_file "${ov_cfg_dir}/settings.${OV_PROFILE}.json")
ov_read_json(ov_settings "${ov_settings_file}")
ov_read_json(ov_app "${ov_cfg_dir}/app.json")
ov_read_json(ov_window "${ov_cfg_dir}/window.json")
ov_read_json(ov_csp "${ov_cfg_dir}/csp.json")
ov_read_json(ov_scope "${ov_cfg_dir}/open_scope.json")

ov_json_get(OVC_VERSION "${ov_settings}" "${ov_settings_file}" identity version)
if(NOT OVC_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
  message(FATAL_ERROR "${ov_settings_file}: identity.version '${OVC_VERSION}' is not a semantic version")
endif()
foreach(key authors description name)
  ov_json_get(OVC_PACKAGE_${key} "${ov_app}" app.json package ${key})
endforeach()
ov_json_get(ov_dist_dir "${ov_app}" app.json build dist_dir)
set(ov_web_dist "${CMAKE_BINARY_DIR}/${ov_dist_dir}")
ov_json_get(OVC_WINDOW_ICON "${ov_app}" app.json window_icon)
set(OVC_WINDOW_ICON "${ov_cfg_dir}/${OVC_WINDOW_ICON}")

foreach(key label url title width height min_width min_height centered visible decorations resizable minimizable
            maximizable closable)
  ov_json_get(value "${ov_window}" window.json ${key})
  if(value STREQUAL "ON")
    set(value true)
  elseif(value STREQUAL "OFF")
    set(value false)
  endif()
  string(TOUPPER "${key}" upper)
  set(OVC_WINDOW_${upper} "${value}")
endforeach()

ov_json_get(OVC_URI_SCHEME "${ov_settings}" "${ov_settings_file}" web uri_scheme)

# The policy: directives in order, "; " between them; "@role" sources are the profile's origins.
string(JSON count LENGTH "${ov_csp}" directives)
math(EXPR last "${count} - 1")
set(OVC_CSP "")
foreach(i RANGE ${last})
  string(JSON name GET "${ov_csp}" directives ${i} 0)
  string(JSON nsources LENGTH "${ov_csp}" directives ${i} 1)
  math(EXPR slast "${nsources} - 1")
  set(directive "${name}")
  foreach(j RANGE ${slast})
    string(JSON source GET "${ov_csp}" directives ${i} 1 ${j})
    if(source MATCHES "^@(.+)$")
      ov_json_get(source "${ov_settings}" "${ov_settings_file}" web origins ${CMAKE_MATCH_1})
    endif()
    string(APPEND directive " ${source}")
  endforeach()
  if(i GREATER 0)
    string(APPEND OVC_CSP "; ")
  endif()
  string(APPEND OVC_CSP "${directive}")
endforeach()

# The open pattern: {host:role} and {domain:role} are the profile's link allowlist, dots escaped.
ov_json_get(OVC_OPEN_PATTERN "${ov_scope}" open_scope.json shell open)
foreach(kind host domain)
  if(kind STREQUAL "host")
    set(table link_hosts)
  else()
    set(table link_domains)
  endif()
  string(JSON count LENGTH "${ov_settings}" web ${table})
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON role MEMBER "${ov_settings}" web ${table} ${i})
    string(JSON value GET "${ov_settings}" web ${table} ${role})
    string(REPLACE "." "\\." value "${value}")
    string(REPLACE "{${kind}:${role}}" "${value}" OVC_OPEN_PATTERN "${OVC_OPEN_PATTERN}")
  endforeach()
endforeach()
if(OVC_OPEN_PATTERN MATCHES "{(host|domain):")
  message(FATAL_ERROR "open_scope.json: unresolved placeholder in ${OVC_OPEN_PATTERN}")
endif()
if(NOT OVC_OPEN_PATTERN MATCHES "^\\^.*\\$$")
  message(FATAL_ERROR "open_scope.json: shell.open must be anchored at both ends")
endif()

configure_file("${CMAKE_SOURCE_DIR}/cmake/app_config_data.hpp.in" "${OV_GENERATED_DIR}/ov/app_config_data.hpp" @ONLY)

# ---- build time: permissions, the page and its embedding ----
add_subdirectory("${CMAKE_SOURCE_DIR}/tools" "${CMAKE_BINARY_DIR}/tools")

file(GLOB ov_capabilities CONFIGURE_DEPENDS "${ov_cfg_dir}/capabilities/*.json")
set(ov_capability_args "")
foreach(cap IN LISTS ov_capabilities)
  list(APPEND ov_capability_args --capability "${cap}")
endforeach()
set(ov_commands_ts "${ov_web_dir}/src/generated/commands.ts")
add_custom_command(
  OUTPUT "${ov_gen_dir}/app_permissions.cpp" "${ov_commands_ts}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${ov_web_dir}/src/generated"
  COMMAND ov_permissions_gen --shell "${ov_cfg_dir}/permissions/shell.json" ${ov_capability_args}
          --out-cpp "${ov_gen_dir}/app_permissions.cpp" --out-ts "${ov_commands_ts}"
  DEPENDS ov_permissions_gen "${ov_cfg_dir}/permissions/shell.json" ${ov_capabilities}
  COMMENT "Resolving the command permissions and the page's command list"
  VERBATIM)

# npm ci only when node_modules is missing or the lock changed; the stamp changes only with the lock.
set(ov_npm_stamp "${CMAKE_BINARY_DIR}/web/npm-ci.stamp")
add_custom_target(ov_web_deps
  COMMAND "${OV_FLOCK}" "${ov_web_dir}/.npm-ci.lock"
          "${CMAKE_COMMAND}" "-DWEB_DIR=${ov_web_dir}" "-DNPM=${OV_NPM}" "-DSTAMP=${ov_npm_stamp}"
          -P "${CMAKE_SOURCE_DIR}/cmake/NpmCi.cmake"
  BYPRODUCTS "${ov_npm_stamp}"
  COMMENT "Checking the page's node_modules"
  VERBATIM)

file(GLOB_RECURSE ov_web_inputs CONFIGURE_DEPENDS "${ov_web_dir}/src/*" "${ov_web_dir}/public/*")
list(FILTER ov_web_inputs EXCLUDE REGEX "/src/generated/")
set(ov_web_stamp "${CMAKE_BINARY_DIR}/web/dist.stamp")
add_custom_command(
  OUTPUT "${ov_web_stamp}"
  COMMAND "${CMAKE_COMMAND}" -E env "OV_WEB_OUT_DIR=${ov_web_dist}" "OV_SETTINGS_FILE=${ov_settings_file}"
          "${OV_NPM}" run --silent build
  COMMAND "${CMAKE_COMMAND}" -E touch "${ov_web_stamp}"
  DEPENDS "${ov_npm_stamp}" ov_web_deps "${ov_commands_ts}" ${ov_web_inputs} "${ov_web_dir}/index.html"
          "${ov_web_dir}/package.json" "${ov_web_dir}/vite.config.ts" "${ov_web_dir}/tsconfig.json"
          "${ov_settings_file}"
  WORKING_DIRECTORY "${ov_web_dir}"
  COMMENT "Building the page (vite)"
  VERBATIM)

add_custom_command(
  OUTPUT "${ov_gen_dir}/app_assets.cpp"
  COMMAND ov_embed_assets "${ov_web_dist}" "${OVC_WINDOW_ICON}" "${ov_gen_dir}/app_assets.cpp"
  DEPENDS ov_embed_assets "${ov_web_stamp}" "${OVC_WINDOW_ICON}"
  COMMENT "Embedding the page with Brotli"
  VERBATIM)

add_library(ov_app_config STATIC
  "${CMAKE_SOURCE_DIR}/src/app/app_config.cpp" "${ov_gen_dir}/app_permissions.cpp" "${ov_gen_dir}/app_assets.cpp")
target_link_libraries(ov_app_config PUBLIC ov_core PkgConfig::OV_BROTLI)

if(OV_BUILD_TESTS)
  enable_testing()
  include("${CMAKE_SOURCE_DIR}/cmake/TestCores.cmake")
  add_test(NAME web_page_shell COMMAND "${OV_NPM}" run --silent test WORKING_DIRECTORY "${ov_web_dir}")
  # About 20 s alone; inside a whole ctest run on busy cores it has taken minutes. Its Vitest workers, one fewer
  # than the cores it claims, each start jsdom and the page's modules.
  set_tests_properties(web_page_shell PROPERTIES LABELS web TIMEOUT 900)
  ov_test_cores(web_page_shell 4)
  # the page's layers: no import runs upward, no screen imports another; and the check itself, on small trees
  add_test(NAME page_import_check COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/scripts/check-page-imports" "${CMAKE_SOURCE_DIR}")
  add_test(NAME page_import_check_rules COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/tests/web/check_page_imports_test.py")
  set_tests_properties(page_import_check page_import_check_rules PROPERTIES LABELS unit)
endif()

# The page in Chromium: the test build's page (its test hooks) and the component gallery, never embedded.
if(OV_BUILD_TESTS AND OV_TEST_PROFILE)
  find_program(OV_NODE node REQUIRED)
  find_program(OV_CHROMIUM chromium REQUIRED)
  set(ov_gallery_dist "${CMAKE_BINARY_DIR}/web-gallery")
  # The policy holds semicolons, which a test command line would split: the harness reads it from a file.
  file(WRITE "${CMAKE_BINARY_DIR}/web/policy.txt" "${OVC_CSP}")
  file(GLOB_RECURSE ov_gallery_inputs CONFIGURE_DEPENDS "${ov_web_dir}/test/gallery/*")
  set(ov_gallery_stamp "${CMAKE_BINARY_DIR}/web/gallery.stamp")
  add_custom_command(
    OUTPUT "${ov_gallery_stamp}"
    COMMAND "${CMAKE_COMMAND}" -E env "OV_GALLERY_OUT_DIR=${ov_gallery_dist}" "OV_SETTINGS_FILE=${ov_settings_file}"
            "${OV_NPM}" exec -- vite build --config vite.gallery.config.ts --logLevel warn
    COMMAND "${CMAKE_COMMAND}" -E touch "${ov_gallery_stamp}"
    DEPENDS "${ov_web_stamp}" ${ov_gallery_inputs} "${ov_web_dir}/vite.gallery.config.ts"
    WORKING_DIRECTORY "${ov_web_dir}"
    COMMENT "Building the component gallery (vite)"
    VERBATIM)
  add_custom_target(ov_web_gallery ALL DEPENDS "${ov_gallery_stamp}")
  add_test(NAME web.chromium
    COMMAND "${OV_NODE}" "${CMAKE_SOURCE_DIR}/tests/web/page_test.mjs" --web-dir "${ov_web_dir}"
            --dist "${ov_web_dist}" --gallery "${ov_gallery_dist}" --policy-file "${CMAKE_BINARY_DIR}/web/policy.txt"
            --artifacts "${CMAKE_BINARY_DIR}/web-artifacts" --chromium "${OV_CHROMIUM}")
  set_tests_properties(web.chromium PROPERTIES LABELS web TIMEOUT 1200)
  add_test(NAME web.chromium.screens
    COMMAND "${OV_NODE}" "${CMAKE_SOURCE_DIR}/tests/web/screens_test.mjs" --web-dir "${ov_web_dir}"
            --gallery "${ov_gallery_dist}" --policy-file "${CMAKE_BINARY_DIR}/web/policy.txt"
            --artifacts "${CMAKE_BINARY_DIR}/web-artifacts" --chromium "${OV_CHROMIUM}")
  set_tests_properties(web.chromium.screens PROPERTIES LABELS web TIMEOUT 1200)
  add_test(NAME web.chromium.layout
    COMMAND "${OV_NODE}" "${CMAKE_SOURCE_DIR}/tests/web/layout_test.mjs" --web-dir "${ov_web_dir}"
            --dist "${ov_web_dist}" --gallery "${ov_gallery_dist}" --policy-file "${CMAKE_BINARY_DIR}/web/policy.txt"
            --artifacts "${CMAKE_BINARY_DIR}/web-artifacts" --chromium "${OV_CHROMIUM}")
  # Its scenes run on a page per core it claims.
  set_tests_properties(web.chromium.layout PROPERTIES LABELS web TIMEOUT 1800)
  ov_test_cores(web.chromium.layout 4)
endif()
