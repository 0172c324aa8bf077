# Sourced by the lab's benchmarks: start_lab OUT PROGRAM [ARGS...] starts
# PROGRAM --serve --port 0 ARGS in the background, its first line (the
# address) in OUT, and sets lab (its pid), port and token once it is up.
start_lab() {
  local out=$1 program=$2
  shift 2
  "$program" --serve --port 0 "$@" > "$out" 2> "$out.err" &
  lab=$!
  for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
  local url
  url=$(head -n 1 "$out")
  port=${url##*:}; port=${port%%/*}
  token=${url##*token=}
}
