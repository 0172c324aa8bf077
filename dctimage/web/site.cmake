# Lays out the static site: the page's files as they are, but index.html,
# which gets the mark that makes its transport use the worker (a meta
# element), an empty icon (a static server has no favicon.ico), and a
# classic inline script that, when the page is opened from a folder
# (file://, where Chromium runs neither modules nor workers), puts in its
# place a page of a few lines that says how to open it, nothing of the lab
# left broken under it; the examples in examples/ with their list.
# With -DSW=sw.js (once the engine is linked): only the service worker,
# with the list of the files it keeps and its cache named by their bytes.
#   cmake -DPAGE=a|b|... -DEXAMPLES=a|b|... -DSITE=dir [-DSW=sw.js] -P site.cmake
string(REPLACE "|" ";" page "${PAGE}")
string(REPLACE "|" ";" examples "${EXAMPLES}")
if(DEFINED SW)
  set(kept "\"./\"" "\"dctimage-engine.js\"" "\"dctimage-engine.wasm\"" "\"examples/pictures.json\"")
  set(kept_files index.html dctimage-engine.js dctimage-engine.wasm examples/pictures.json)
  foreach(f ${page})
    get_filename_component(name ${f} NAME)
    if(NOT name STREQUAL "index.html")
      list(APPEND kept "\"${name}\"")
      list(APPEND kept_files ${name})
    endif()
  endforeach()
  foreach(f ${examples})
    get_filename_component(name ${f} NAME)
    list(APPEND kept "\"examples/${name}\"")
    list(APPEND kept_files examples/${name})
  endforeach()
  # The build: the SHA-256 of the kept files' own SHA-256s, in order.
  set(sums "")
  foreach(f ${kept_files})
    file(SHA256 ${SITE}/${f} sum)
    string(APPEND sums "${sum} ${f}\n")
  endforeach()
  string(SHA256 build "${sums}")
  string(SUBSTRING "${build}" 0 16 build)
  string(JOIN ", " kept_list ${kept})
  file(READ ${SW} sw)
  string(REPLACE "@FILES@" "[${kept_list}]" sw "${sw}")
  string(REPLACE "@BUILD@" "${build}" sw "${sw}")
  file(WRITE ${SITE}/sw.js "${sw}")
  return()
endif()
file(MAKE_DIRECTORY ${SITE}/examples)
foreach(f ${page})
  get_filename_component(name ${f} NAME)
  if(name STREQUAL "index.html")
    file(READ ${f} html)
    set(mark [=[<meta name="dctimage-engine" content="worker">
<link rel="icon" href="data:,">
<script>
// Served (not opened as a file): the service worker that keeps the site
// for when the network goes (sw.js).
if (location.protocol !== 'file:' && 'serviceWorker' in navigator) navigator.serviceWorker.register('sw.js');
if (location.protocol === 'file:') {
  document.addEventListener('DOMContentLoaded', function () {
    var box = document.createElement('main');
    box.id = 'from-folder';
    box.style.cssText = 'max-width: 40em; margin: 3em auto; padding: 1.5em 2em; font: 1.1em/1.5 sans-serif; ' +
      'border: 2px solid #b58900; border-radius: 8px; background: #fdf6e3; color: #222';
    var lines = [
      ['h1', 'Le laboratoire DCT ouvert comme un fichier'],
      ['p', 'Ouverte depuis un dossier (une adresse file://), cette page ne peut pas lancer son moteur\u00a0: ' +
        'le navigateur refuse ses modules et son worker.'],
      ['p', 'Pour l\u2019essayer sur cette machine seule, lancez dans ce dossier\u00a0:'],
      ['pre', 'python3 -m http.server --bind 127.0.0.1'],
      ['p', 'puis ouvrez http://127.0.0.1:8000/.'],
      ['p', 'Pour une classe, copiez le dossier sur un espace web (celui de l\u2019école, d\u2019un cours)\u00a0: ' +
        'il n\u2019a besoin d\u2019aucun serveur à lui, et les photos des élèves ne quittent pas leur navigateur.'],
    ];
    for (var i = 0; i < lines.length; ++i) {
      var e = document.createElement(lines[i][0]);
      e.textContent = lines[i][1];
      if (lines[i][0] === 'h1') e.style.cssText = 'font-size: 1.4em; margin-top: 0';
      if (lines[i][0] === 'pre') e.style.cssText = 'background: #eee8d5; padding: 0.5em 1em; border-radius: 4px';
      box.appendChild(e);
    }
    document.body.replaceChildren(box);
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
