#!/usr/bin/env bash
# talvoren-cli ffmpeg: --dry-run prints the argument list as JSON; a real conversion and a
# concatenation produce playable files; bad names are usage errors.
set -euo pipefail
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
A="Auto (detect from file)"

out=$("$TLV_CLI" ffmpeg convert /Volumes/A/B001.mov --base /Volumes/A/B001 --codec "h264 main" \
      --scale "1080p FHD" --in-fps "$A" --out-fps "25 fps" --dry-run)
want='["ffmpeg","-nostats","-progress","pipe:1","-i","/Volumes/A/B001.mov","-b:a","192k","-acodec","aac","-bufsize","10000k","-crf","23","-map","0:V:0?","-map","0:a?","-maxrate","5000k","-pix_fmt","yuv420p","-preset","medium","-profile:v","main","-vcodec","libx264","-vf","fps=25,scale=1920:1080","/Volumes/A/B001_h264_main.mov","-y"]'
[[ $out == "$want" ]] || fail "convert dry run: $out"

out=$("$TLV_CLI" ffmpeg concat /tmp/concat.txt --output "/m/Day 1.mov" --codec "ProRes 422 HQ" \
      --scale "$A" --out-fps "$A" --dry-run)
want='["ffmpeg","-nostats","-progress","pipe:1","-f","concat","-safe","0","-i","/tmp/concat.txt","-b:a","192k","-acodec","aac","-crf","23","-f","mov","-map","0:V:0?","-map","0:a?","-pix_fmt","yuv422p10le","-preset","medium","-profile","hq","-vcodec","prores_ks","-vf","scale=-1:-1","/m/Day 1.mov","-y"]'
[[ $out == "$want" ]] || fail "concat dry run: $out"

set +e
"$TLV_CLI" ffmpeg convert x.mov --codec "h264 mian" --scale "$A" --in-fps "$A" --out-fps "$A" --dry-run 2>"$dir/err"
rc=$?
set -e
[[ $rc == 2 ]] && grep -q "h264 mian" "$dir/err" || fail "unknown codec should be a usage error (rc $rc)"

for n in 1 2; do
    ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=320x240:rate=25:duration=1 \
        -f lavfi -i sine=duration=1 -shortest -c:v libx264 -preset ultrafast -c:a aac "$dir/C00$n.mov"
done
# Without --base the output is named as the Dailies page names it.
"$TLV_CLI" ffmpeg convert "$dir/C001.mov" --codec "ProRes 422 PX" --scale "480p" \
    --in-fps "$A" --out-fps "$A" >"$dir/log" 2>&1 || { cat "$dir/log"; fail "convert"; }
probe=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$dir/C001_ProRes_422_PX.mov")
[[ $probe == "prores,854,480" ]] || fail "converted file: $probe"
grep -q "Processing complete: $dir/C001_ProRes_422_PX.mov" "$dir/log" || fail "completion line"
[[ ! -e "$dir/C001.mov_ProRes_422_PX.mov" ]] || fail "output named after the input's full name"

# The help lists every name each option takes.
for sub in convert concat; do
    help=$("$TLV_CLI" ffmpeg $sub --help)
    for name in "h264 base" "ProRes 422 PX" "7680p 8K UHD" "Auto (detect from file)" "29.96 fps" "240 fps"; do
        grep -qF "\"$name\"" <<<"$help" || fail "ffmpeg $sub --help lacks $name"
    done
done

printf "file '%s'\nfile '%s'\n" "$dir/C001.mov" "$dir/C002.mov" >"$dir/list.txt"
"$TLV_CLI" ffmpeg concat "$dir/list.txt" --output "$dir/montage.mp4" --codec "h264 base" \
    --scale "$A" --out-fps "25 fps" >"$dir/log" 2>&1 || { cat "$dir/log"; fail "concat"; }
d=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$dir/montage.mp4")
awk -v d="$d" 'BEGIN { exit !(d > 1.8 && d < 2.2) }' || fail "montage duration $d"

set +e
"$TLV_CLI" ffmpeg convert "$dir/nothing.mov" --codec "h264 main" --scale "$A" --in-fps "$A" \
    --out-fps "$A" >"$dir/log" 2>&1
rc=$?
set -e
[[ $rc == 1 ]] && grep -q "Error: FFmpeg exited with code" "$dir/log" || fail "failed run (rc $rc)"
echo "cli ffmpeg: dry runs, conversion, concatenation and failure as expected"
