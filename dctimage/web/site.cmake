# Lays out the static site: the page's files as they are, but index.html,
# which gets the mark that makes its transport use the worker (a meta
# element), an empty icon (a static server has no favicon.ico), and a classic inline script that, when the page is opened from
# a folder (file://, where Chromium runs neither modules nor workers), says
# how to serve it; the examples in examples/ with their list.
#   cmake -DPAGE=a|b|... -DEXAMPLES=a|b|... -DSITE=dir -P site.cmake
string(REPLACE "|" ";" page "${PAGE}")
string(REPLACE "|" ";" examples "${EXAMPLES}")
file(MAKE_DIRECTORY ${SITE}/examples)
foreach(f ${page})
  get_filename_component(name ${f} NAME)
  if(name STREQUAL "index.html")
    file(READ ${f} html)
    set(mark [=[<meta name="dctimage-engine" content="worker">
<link rel="icon" href="data:,">
<script>
if (location.protocol === 'file:') {
  document.addEventListener('DOMContentLoaded', function () {
    var p = document.createElement('p');
    p.id = 'from-folder';
    p.className = 'warning';
    p.textContent = 'Ouverte depuis un dossier, cette page ne peut pas lancer son moteur : le navigateur refuse '
      + 'ses modules et son worker. Servez le dossier, par exemple en lançant « python3 -m http.server » dedans, '
      + 'puis ouvrez http://localhost:8000/.';
    document.body.insertBefore(p, document.body.firstChild);
  });
}
</script>]=])
    string(REPLACE "<title>" "${mark}\n<title>" html "${html}")
    file(WRITE ${SITE}/index.html "${html}")
  else()
    file(COPY_FILE ${f} ${SITE}/${name} ONLY_IF_DIFFERENT)
  endif()
endforeach()
set(names "")
foreach(f ${examples})
  get_filename_component(name ${f} NAME)
  file(COPY_FILE ${f} ${SITE}/examples/${name} ONLY_IF_DIFFERENT)
  list(APPEND names "\"${name}\"")
endforeach()
string(JOIN "," list ${names})
file(WRITE ${SITE}/examples/pictures.json "[${list}]\n")
