# case6.sh: bench case 6's archive, shared by check_report.sh and check_speed.sh. Sourced.
#
#   source "$(dirname "$0")/case6.sh"; make_case6 CORPUS WORK [flat]
#
# Copies the corpus files tiffdump reads to their end, 25 times, into WORK/archive/copyNN/
# (about 6,200 files); with "flat", also hard-links each copy into the one folder WORK/flat
# (checkit_tiff -d does not descend). Needs tiffdump.

make_case6() {
  local corpus=$1 work=$2 flat=${3:-}
  local files=() path name copy folder
  while IFS= read -r -d '' path; do
    tiffdump "$path" >/dev/null 2>&1 && files+=("$path")
  done < <(find "$corpus" -type f -print0 | sort -z)
  [ -z "$flat" ] || mkdir -p "$work/flat"
  for ((copy = 0; copy < 25; ++copy)); do
    folder=$(printf '%s/archive/copy%02d' "$work" "$copy")
    mkdir -p "$folder"
    for path in "${files[@]}"; do
      name=${path#"$corpus"/}
      name=${name//\//_}
      cp "$path" "$folder/$name"
      [ -z "$flat" ] || ln "$folder/$name" "$(printf '%s/flat/copy%02d_' "$work" "$copy")$name"
    done
  done
}
