#!/usr/bin/env bash
# Checks that the product code's #include lines run only downward:
#   program (tvrview/ and its feature folders: email/, automation/, commands/,
#   digsig/ ...) -> page library (tvrview/render/, its Win32 hooks in
#   render/win32/) -> PDF library (pdflib/; the facade Pdf.h above its model)
#   -> codecs (pdflib/codecs/) -> common core (shared/Ex.h, Format.h,
#   DebugOutput.h, ProcessHook.h, PdfNumber.h, DecimalReader.h, DibHeader.h);
# engine GDI side (vectrel/) -> engine core (vectrel/core/) -> codecs -> core;
# the regular-expression wrapper (tvrview/regexp/) stands on nothing of ours;
# no portable file includes a Win32 header.
#
# A quoted include is looked up in the including file's folder, then in the
# folders its layer may use; a header found only in another folder of the
# tree is an upward (or sideways) include and fails the check. Headers found
# nowhere in the tree (generated ones, system headers in quotes) pass. Tests,
# fuzz targets, benchmarks and test helpers are not product code and are not
# checked. Prints each violation and exits 1 when there is one.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2

core="shared/Ex.h shared/Format.h shared/DebugOutput.h shared/ProcessHook.h shared/PdfNumber.h shared/DecimalReader.h
  shared/DibHeader.h"
# Headers of Windows itself and of the common library's Win32 side.
win32_system='windows\.h|win[a-z0-9]*\.h|sh[a-z]*\.h|ole[a-z0-9]*\.h|objbase\.h|tchar\.h|commctrl\.h|commdlg\.h|mmsystem\.h'

# layer: folder, whether it is portable, the folders it may include from
# (besides its own and the core), one line each.
layers=(
  "tvrview|win32|tvrview/email tvrview/render tvrview/render/win32 tvrview/regexp pdflib pdflib/win32 pdflib/codecs shared shared/winapp tvrview/automation tvrview/commands tvrview/digsig tvrview/signing"
  "tvrview/render/win32|win32|tvrview/render pdflib pdflib/codecs shared"
  "tvrview/render|portable|pdflib pdflib/codecs"
  "tvrview/regexp|portable|"
  "pdflib/win32|win32|pdflib pdflib/codecs shared"
  "pdflib|portable|pdflib/codecs"
  "pdflib/codecs|portable|"
  "vectrel|win32|vectrel/core pdflib/codecs shared"
  "vectrel/core|portable|pdflib/codecs"
)

# Every header of the tree's product folders, for telling where an include
# would land.
declare -A header_at
while IFS= read -r h; do
  header_at[${h##*/}]=$h
done < <(git ls-files '*.h' | grep -vE '(^|/)(testing|bench|fuzz)/')

product_files() {  # the product sources directly in folder $1
  git ls-files "$1/*.cpp" "$1/*.h" | awk -F/ -v d="$1" 'BEGIN { n = split(d, p, "/") } NF == n + 1' |
    grep -vE '_test\.cpp$|_fuzz\.cpp$'
}

violations=0
report() {
  echo "check-layers: $1"
  violations=$((violations + 1))
}

for layer in "${layers[@]}"; do
  IFS='|' read -r folder kind allowed <<<"$layer"
  for file in $(product_files "$folder"); do
    while IFS= read -r line; do
      if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
        header=${BASH_REMATCH[1]}
        if [ "$kind" = portable ] && [[ $header =~ ^($win32_system)$ ]]; then
          report "$file: portable code includes the Win32 header <$header>"
        fi
        continue
      fi
      [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
      header=${BASH_REMATCH[1]}
      # No model file of the PDF library includes the facade.
      if [ "$folder" = pdflib ] && [ "$header" = Pdf.h ] && [[ $file != pdflib/Pdf.* ]]; then
        report "$file: the PDF library's model includes the facade Pdf.h"
        continue
      fi
      [ -f "$folder/$header" ] && continue
      found=""
      for dir in $allowed; do
        if [ -f "$dir/$header" ]; then found=$dir; break; fi
      done
      [ -n "$found" ] && continue
      for c in $core; do [ "$c" = "shared/$header" ] && found=shared; done
      [ -n "$found" ] && continue
      # Where else in the tree the header is: an include that climbs.
      elsewhere=${header_at[${header##*/}]:-}
      if [ -n "$elsewhere" ]; then
        report "$file: includes \"$header\" ($elsewhere), outside what $folder may use"
      fi
    done <"$file"
  done
done

if [ "$violations" -gt 0 ]; then
  echo "check-layers: $violations upward includes"
  exit 1
fi
echo "check-layers: every include runs downward"
