# The operator texts and file lines that tests and the demo look for, each spelled once here (in
# German, the sandbox's language). Texts only one script checks stay at the top of that script.
Abandoned="Installation abgebrochen"
RolledBack="Installation abgebrochen. Dateien und Einstellungen werden entfernt"
Installed="wurde vollständig installiert und gestartet"
InstalledWithoutDriver="wurde ohne Treiber installiert"
Removed="wurde vollständig von Ihrem System entfernt"
PostInstallFailed="Bei der Installation des CAPI Treibers ist ein Fehler aufgetreten."
AskConsoleTools="Konsolentools installieren? [Y/n] "
AskConfirmation="Soll die Installation durchgeführt werden [Y/n] "
InittabEntry="cp:0123456S:wait:/etc/init.d/varnox"
