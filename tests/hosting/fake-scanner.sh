#!/bin/sh
# Stands in for sulvo-scan in the scan tests: what it does follows the target's file name.
# Arguments: --scan-plugin FORMAT FILE
# Process ids go to files as the test sees them (the shell opens /proc/self itself): the scanner
# may run in a PID namespace of its own, where $$ and $! are other numbers.
format="$2"
file="$3"
name=$(basename "$file")
name="${name%.*}"
folder=$(dirname "$file")
echo "$format|$file" >> "$folder/scanned.log"

begin='<<<PELUN_SCAN_BEGIN>>>'
end='<<<PELUN_SCAN_END>>>'
plugin() {
    echo "<PLUGIN name=\"$name$1\" descriptiveName=\"$name\" format=\"$format\" category=\"Effect\" manufacturer=\"Test Maker\" version=\"1.0\" file=\"$file\" uniqueId=\"$2\" isInstrument=\"0\" fileTime=\"0\" infoUpdateTime=\"0\" numInputs=\"2\" numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"$2\"/>"
}
good() { echo "$begin"; echo "<PLUGINS>"; plugin "" 1a2b3c4d; echo "</PLUGINS>"; echo "$end"; }

case "$name" in
    good*)      good ;;
    two*)       echo "$begin<PLUGINS>"; plugin "" 11111111; echo "<NOT_A_PLUGIN/>"; plugin " B" 22222222; echo "</PLUGINS>$end" ;;
    exit1*)     good; exit 1 ;;
    nomarkers*) echo "<PLUGINS>"; plugin "" 1a2b3c4d; echo "</PLUGINS>" ;;
    reversed*)  echo "$end<PLUGINS>"; plugin "" 1a2b3c4d; echo "</PLUGINS>$begin" ;;
    notxml*)    echo "$begin this is not < xml $end" ;;
    silent*)    ;;
    crash*)     good; kill -SEGV $$ ;;
    deep*)      echo "$begin<PLUGINS>"; plugin "" 1a2b3c4d
                i=0; while [ $i -lt 100 ]; do printf '<a>'; i=$((i + 1)); done
                i=0; while [ $i -lt 100 ]; do printf '</a>'; i=$((i + 1)); done
                echo "</PLUGINS>$end" ;;
    strayquote*) echo "$begin<PLUGINS>"; plugin "" 1a2b3c4d; printf '<a x"y>'
                head -c 40000 /dev/zero | tr '\0' 'a' | sed 's/a/<a>/g'
                echo "</PLUGINS>$end" ;;
    liar*)      echo "$begin<PLUGINS>"; plugin "" 1a2b3c4d
                echo "<PLUGIN name=\"Elsewhere\" format=\"$format\" manufacturer=\"Test Maker\" file=\"$folder/elsewhere.vst3\" uniqueId=\"5\"/>"
                echo "<PLUGIN name=\"Sulvo\" format=\"$format\" manufacturer=\"Pelun Audio\" file=\"$file\" uniqueId=\"6\"/>"
                echo "</PLUGINS>$end" ;;
    impostor*)  echo "$begin<PLUGINS>"
                echo "<PLUGIN name=\"Elsewhere\" format=\"$format\" manufacturer=\"Test Maker\" file=\"$folder/elsewhere.vst3\" uniqueId=\"5\"/>"
                echo "<PLUGIN name=\"Sulvo\" format=\"$format\" manufacturer=\"Pelun Audio\" file=\"$file\" uniqueId=\"6\"/>"
                echo "</PLUGINS>$end" ;;
    forker*)    sh -c 'read pid rest < /proc/self/stat; echo $pid > "$0.part"; mv "$0.part" "$0.pid"; exec sleep 60' "$file" >/dev/null 2>&1 &
                while [ ! -e "$file.pid" ]; do sleep 0.01; done; good ;;
    flood*)     head -c 3000000 /dev/zero | tr '\0' 'x'; good ;;
    gate*)      while [ ! -e "$file.go" ]; do sleep 0.01; done; good ;;
    slow*|hang*) read pid rest < /proc/self/stat; echo $pid > "$file.pid"; exec sleep 60 ;;
    *)          exit 3 ;;
esac
exit 0
