# The lab's page: its files, one list for the server (compiled into the
# program) and the static site. Its script is ES modules, each with one
# job: lab.js (the wiring) imports the rest. A new module: its name here.
set(lab_page_dir ${CMAKE_CURRENT_LIST_DIR})
set(lab_page_files ${lab_page_dir}/index.html ${lab_page_dir}/lab.css)
foreach(module lab transport state coding curve views block hex inspection keys tables link exercises)
  list(APPEND lab_page_files ${lab_page_dir}/${module}.js)
endforeach()
