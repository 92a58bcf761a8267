<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>AutostartEntry</name>
    <message>
        <source>Cannot remove %1.</source>
        <translation>%1 kann nicht entfernt werden.</translation>
    </message>
    <message>
        <source>Cannot create the folder of %1.</source>
        <translation>Der Ordner von %1 kann nicht angelegt werden.</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Relay database URL written into new pairings.</source>
        <translation>URL der Relay-Datenbank, die in neue Kopplungen geschrieben wird.</translation>
    </message>
    <message>
        <source>Firebase web API key written into new pairings; empty turns the relay off.</source>
        <translation>Firebase-Web-API-Schlüssel, der in neue Kopplungen geschrieben wird; leer schaltet das Relay aus.</translation>
    </message>
    <message>
        <source>Scheme and host of the relay&apos;s anonymous sign-up service.</source>
        <translation>Schema und Host des anonymen Anmeldedienstes des Relays.</translation>
    </message>
    <message>
        <source>Receives screenshots, photos, links, text and one-time codes from a paired phone. Relay settings are also read from %1.</source>
        <translation>Empfängt Bildschirmfotos, Fotos, Links, Text und Einmalcodes von einem gekoppelten Telefon. Die Relay-Einstellungen werden auch aus %1 gelesen.</translation>
    </message>
    <message>
        <source>Vellumtide needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.</source>
        <translation>Vellumtide braucht eine grafische Sitzung: Weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt.</translation>
    </message>
</context>
<context>
    <name>ConnectionCheckText</name>
    <message>
        <source>just now</source>
        <translation>gerade eben</translation>
    </message>
    <message>
        <source>%1 min ago</source>
        <translation>vor %1 Min.</translation>
    </message>
    <message>
        <source>%1 h ago</source>
        <translation>vor %1 Std.</translation>
    </message>
    <message>
        <source>%1 days ago</source>
        <translation>vor %1 Tagen</translation>
    </message>
    <message>
        <source>Fix:</source>
        <translation>Abhilfe:</translation>
    </message>
    <message>
        <source>Receiver</source>
        <translation>Empfänger</translation>
    </message>
    <message>
        <source>not running: no phone is paired.</source>
        <translation>läuft nicht: Es ist kein Telefon gekoppelt.</translation>
    </message>
    <message>
        <source>Pair a phone (&quot;Pair Phone&quot; in the popover).</source>
        <translation>Koppeln Sie ein Telefon („Telefon koppeln“ im Aufklappfenster).</translation>
    </message>
    <message>
        <source>listening on TCP port %1.</source>
        <translation>wartet auf TCP-Port %1.</translation>
    </message>
    <message>
        <source>listening on TCP port %1, chosen anew at every start.</source>
        <translation>wartet auf TCP-Port %1, der bei jedem Start neu gewählt wird.</translation>
    </message>
    <message>
        <source>not listening: no port could be opened.</source>
        <translation>wartet nicht: Es konnte kein Port geöffnet werden.</translation>
    </message>
    <message>
        <source>Restart Vellumtide; if it stays so, its log says why.</source>
        <translation>Starten Sie Vellumtide neu; bleibt es so, steht der Grund im Protokoll.</translation>
    </message>
    <message>
        <source>a program of another user</source>
        <translation>ein Programm eines anderen Benutzers</translation>
    </message>
    <message>
        <source>another program</source>
        <translation>ein anderes Programm</translation>
    </message>
    <message>
        <source>not listening: port %1 is taken by %2.</source>
        <translation>wartet nicht: Port %1 ist durch %2 belegt.</translation>
    </message>
    <message>
        <source>Quit that program, or choose another Listening port in Preferences.</source>
        <translation>Beenden Sie dieses Programm oder wählen Sie in den Einstellungen einen anderen Empfangsport.</translation>
    </message>
    <message>
        <source>Network announcement</source>
        <translation>Ankündigung im Netzwerk</translation>
    </message>
    <message>
        <source>unknown: avahi-browse is not installed.</source>
        <translation>unbekannt: avahi-browse ist nicht installiert.</translation>
    </message>
    <message>
        <source>sudo apt install avahi-utils</source>
        <translation>sudo apt install avahi-utils</translation>
    </message>
    <message>
        <source>unknown: avahi-browse did not answer in time.</source>
        <translation>unbekannt: avahi-browse hat nicht rechtzeitig geantwortet.</translation>
    </message>
    <message>
        <source>avahi-daemon is not running, so the phone cannot find this computer.</source>
        <translation>avahi-daemon läuft nicht, daher kann das Telefon diesen Computer nicht finden.</translation>
    </message>
    <message>
        <source>sudo systemctl enable --now avahi-daemon</source>
        <translation>sudo systemctl enable --now avahi-daemon</translation>
    </message>
    <message>
        <source>unknown: avahi-browse failed (%1).</source>
        <translation>unbekannt: avahi-browse ist fehlgeschlagen (%1).</translation>
    </message>
    <message>
        <source>avahi-daemon runs; nothing to announce while the receiver does not listen.</source>
        <translation>avahi-daemon läuft; solange der Empfänger nicht wartet, gibt es nichts anzukündigen.</translation>
    </message>
    <message>
        <source>announced as &quot;%1&quot; (_vellumtide._tcp) on %2.</source>
        <translation>angekündigt als „%1“ (_vellumtide._tcp) auf %2.</translation>
    </message>
    <message>
        <source>avahi-daemon runs; the service is being announced.</source>
        <translation>avahi-daemon läuft; der Dienst wird gerade angekündigt.</translation>
    </message>
    <message>
        <source>avahi-daemon runs, but the service on port %1 is not announced.</source>
        <translation>avahi-daemon läuft, aber der Dienst auf Port %1 wird nicht angekündigt.</translation>
    </message>
    <message>
        <source>Check that /etc/avahi/avahi-daemon.conf does not set disable-user-service-publishing=yes, then restart Vellumtide.</source>
        <translation>Prüfen Sie, dass /etc/avahi/avahi-daemon.conf nicht disable-user-service-publishing=yes setzt, und starten Sie Vellumtide dann neu.</translation>
    </message>
    <message>
        <source>Fix the port first: set Listening port to %1 in Preferences (the port the package&apos;s firewall rules open).</source>
        <translation>Legen Sie zuerst den Port fest: Stellen Sie in den Einstellungen den Empfangsport auf %1 (den Port, den die Firewall-Regeln des Pakets öffnen).</translation>
    </message>
    <message>
        <source>Firewall (ufw)</source>
        <translation>Firewall (ufw)</translation>
    </message>
    <message>
        <source>active; the port changes at every start, so no rule can name it.</source>
        <translation>aktiv; der Port wechselt bei jedem Start, daher kann ihn keine Regel nennen.</translation>
    </message>
    <message>
        <source>active and allows port %1/tcp and mDNS.</source>
        <translation>aktiv und erlaubt Port %1/tcp und mDNS.</translation>
    </message>
    <message>
        <source>active and does not allow mDNS (5353/udp).</source>
        <translation>aktiv und erlaubt mDNS (5353/udp) nicht.</translation>
    </message>
    <message>
        <source>active and does not allow port %1/tcp.</source>
        <translation>aktiv und erlaubt Port %1/tcp nicht.</translation>
    </message>
    <message>
        <source>inactive.</source>
        <translation>inaktiv.</translation>
    </message>
    <message>
        <source>enabled; whether it allows the port is unknown (its rules need root).</source>
        <translation>aktiviert; ob sie den Port erlaubt, ist unbekannt (ihre Regeln erfordern Root-Rechte).</translation>
    </message>
    <message>
        <source>Look with sudo ufw status; to allow: %1</source>
        <translation>Nachsehen mit sudo ufw status; zum Erlauben: %1</translation>
    </message>
    <message>
        <source>Firewall (firewalld)</source>
        <translation>Firewall (firewalld)</translation>
    </message>
    <message>
        <source>running; the port changes at every start, so no rule can name it.</source>
        <translation>läuft; der Port wechselt bei jedem Start, daher kann ihn keine Regel nennen.</translation>
    </message>
    <message>
        <source>running and allows port %1/tcp and mDNS.</source>
        <translation>läuft und erlaubt Port %1/tcp und mDNS.</translation>
    </message>
    <message>
        <source>running and does not allow port %1/tcp.</source>
        <translation>läuft und erlaubt Port %1/tcp nicht.</translation>
    </message>
    <message>
        <source>running and does not allow mDNS.</source>
        <translation>läuft und erlaubt mDNS nicht.</translation>
    </message>
    <message>
        <source>running; whether it allows port %1 is unknown (%2).</source>
        <translation>läuft; ob sie Port %1 erlaubt, ist unbekannt (%2).</translation>
    </message>
    <message>
        <source>Firewall (nftables)</source>
        <translation>Firewall (nftables)</translation>
    </message>
    <message>
        <source>no rules filter incoming traffic.</source>
        <translation>keine Regeln filtern eingehenden Verkehr.</translation>
    </message>
    <message>
        <source>rules filter incoming traffic; whether they allow port %1 is unknown.</source>
        <translation>Regeln filtern eingehenden Verkehr; ob sie Port %1 erlauben, ist unbekannt.</translation>
    </message>
    <message>
        <source>Look with sudo nft list ruleset.</source>
        <translation>Nachsehen mit sudo nft list ruleset.</translation>
    </message>
    <message>
        <source>unknown: its rules are not readable without root.</source>
        <translation>unbekannt: Ihre Regeln sind ohne Root-Rechte nicht lesbar.</translation>
    </message>
    <message>
        <source>Relay</source>
        <translation>Relay</translation>
    </message>
    <message>
        <source>off: the pairing has no web API key, so away from this network nothing arrives.</source>
        <translation>aus: Die Kopplung hat keinen Web-API-Schlüssel, daher kommt außerhalb dieses Netzwerks nichts an.</translation>
    </message>
    <message>
        <source>Enter the relay&apos;s fields above, then Rotate Pairing Key.</source>
        <translation>Füllen Sie oben die Felder des Relays aus und erneuern Sie dann den Kopplungsschlüssel.</translation>
    </message>
    <message>
        <source>set up, and its stream is open.</source>
        <translation>eingerichtet, und sein Datenstrom ist offen.</translation>
    </message>
    <message>
        <source>set up; its stream is opening.</source>
        <translation>eingerichtet; sein Datenstrom wird geöffnet.</translation>
    </message>
    <message>
        <source>set up, but its stream is not open.</source>
        <translation>eingerichtet, aber sein Datenstrom ist nicht offen.</translation>
    </message>
    <message>
        <source>Press Test Connection above to see why.</source>
        <translation>Drücken Sie oben „Verbindung testen“, um den Grund zu sehen.</translation>
    </message>
    <message>
        <source>Phone</source>
        <translation>Telefon</translation>
    </message>
    <message>
        <source>not heard from since Vellumtide started.</source>
        <translation>seit dem Start von Vellumtide nichts gehört.</translation>
    </message>
    <message>
        <source>last heard %1 through %2.</source>
        <translation>zuletzt gehört %1 über %2.</translation>
    </message>
    <message>
        <source>the local network</source>
        <translation>das lokale Netzwerk</translation>
    </message>
    <message>
        <source>the relay</source>
        <translation>das Relay</translation>
    </message>
    <message>
        <source>Local network</source>
        <translation>Lokales Netzwerk</translation>
    </message>
    <message>
        <source>the phone delivers only through the relay. If it is on the same network as this computer, something blocks the local path: a firewall above, a VPN, or client isolation on the Wi-Fi.</source>
        <translation>das Telefon liefert nur über das Relay. Ist es im selben Netzwerk wie dieser Computer, blockiert etwas den lokalen Weg: eine der Firewalls oben, ein VPN oder die Client-Isolation im WLAN.</translation>
    </message>
    <message>
        <source>Open the firewall as said above; on the Wi-Fi router, turn off client (AP) isolation; or disconnect the VPN.</source>
        <translation>Öffnen Sie die Firewall wie oben beschrieben, schalten Sie am WLAN-Router die Client-Isolation (AP-Isolation) aus oder trennen Sie das VPN.</translation>
    </message>
</context>
<context>
    <name>PreferenceText</name>
    <message>
        <source>Enter a number of seconds from 1 to 60.</source>
        <translation>Geben Sie eine Anzahl Sekunden von 1 bis 60 ein.</translation>
    </message>
    <message>
        <source>Enter a whole number of seconds from 5 to 3600.</source>
        <translation>Geben Sie eine ganze Anzahl Sekunden von 5 bis 3600 ein.</translation>
    </message>
    <message>
        <source>Enter a port from 1024 to 65535, or leave it empty for automatic.</source>
        <translation>Geben Sie einen Port von 1024 bis 65535 ein oder lassen Sie das Feld für automatisch leer.</translation>
    </message>
    <message>
        <source>Enter an address that starts with https:// and names a host.</source>
        <translation>Geben Sie eine Adresse ein, die mit https:// beginnt und einen Host nennt.</translation>
    </message>
    <message>
        <source>A web API key has only letters, digits, &apos;-&apos; and &apos;_&apos;; leave it empty to turn the relay off.</source>
        <translation>Ein Web-API-Schlüssel enthält nur Buchstaben, Ziffern, &apos;-&apos; und &apos;_&apos;; lassen Sie ihn leer, um das Relay auszuschalten.</translation>
    </message>
</context>
<context>
    <name>RelativeAgeText</name>
    <message>
        <source>now</source>
        <translation>jetzt</translation>
    </message>
    <message numerus="yes">
        <source>%n min ago</source>
        <translation>
            <numerusform>vor %n Min.</numerusform>
            <numerusform>vor %n Min.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n h ago</source>
        <translation>
            <numerusform>vor %n Std.</numerusform>
            <numerusform>vor %n Std.</numerusform>
        </translation>
    </message>
    <message>
        <source>yesterday</source>
        <translation>gestern</translation>
    </message>
    <message numerus="yes">
        <source>%n days ago</source>
        <translation>
            <numerusform>vor %n Tag</numerusform>
            <numerusform>vor %n Tagen</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>RelayTestText</name>
    <message>
        <source>nothing answers there (connection refused)</source>
        <translation>dort antwortet nichts (Verbindung abgelehnt)</translation>
    </message>
    <message>
        <source>its host name is not known</source>
        <translation>ihr Hostname ist unbekannt</translation>
    </message>
    <message>
        <source>it did not answer in time</source>
        <translation>sie hat nicht rechtzeitig geantwortet</translation>
    </message>
    <message>
        <source>no secure connection could be made</source>
        <translation>es konnte keine sichere Verbindung hergestellt werden</translation>
    </message>
    <message>
        <source>the address is not usable</source>
        <translation>die Adresse ist nicht verwendbar</translation>
    </message>
    <message>
        <source>Signed up, but the database refused to %1 (HTTP %2). Deploy the rules of share/firebase/database.rules.json, which let the pair&apos;s members in.</source>
        <translation>Angemeldet, aber die Datenbank hat abgelehnt: %1 (HTTP %2). Spielen Sie die Regeln aus share/firebase/database.rules.json ein, die die Mitglieder des Paares zulassen.</translation>
    </message>
    <message>
        <source>Signed up, but there is no Realtime Database at this URL (HTTP %1). Copy the URL from the Firebase console.</source>
        <translation>Angemeldet, aber unter dieser URL gibt es keine Realtime Database (HTTP %1). Kopieren Sie die URL aus der Firebase-Konsole.</translation>
    </message>
    <message>
        <source>Signed up, but the database answered HTTP %1 when asked to %2.</source>
        <translation>Angemeldet, aber die Datenbank antwortete mit HTTP %1 auf: %2.</translation>
    </message>
    <message>
        <source>Signed up at %1. Pair a phone to try the database as well.</source>
        <translation>Bei %1 angemeldet. Koppeln Sie ein Telefon, um auch die Datenbank zu testen.</translation>
    </message>
    <message>
        <source>Connected: signed up and read this computer&apos;s inbox (empty).</source>
        <translation>Verbunden: angemeldet und den Posteingang dieses Computers gelesen (leer).</translation>
    </message>
    <message>
        <source>Connected: signed up and read this computer&apos;s inbox (messages waiting: %1).</source>
        <translation>Verbunden: angemeldet und den Posteingang dieses Computers gelesen (wartende Nachrichten: %1).</translation>
    </message>
    <message>
        <source>The sign-up service at %1 refused the web API key. Copy the key from the Firebase project&apos;s settings and turn on the Anonymous sign-in provider.</source>
        <translation>Der Anmeldedienst unter %1 hat den Web-API-Schlüssel abgelehnt. Kopieren Sie den Schlüssel aus den Einstellungen des Firebase-Projekts und schalten Sie den Anmeldeanbieter „Anonym“ ein.</translation>
    </message>
    <message>
        <source>Cannot reach the sign-up service at %1: %2. Check the sign-up base.</source>
        <translation>Der Anmeldedienst unter %1 ist nicht erreichbar: %2. Prüfen Sie die Anmeldebasis.</translation>
    </message>
    <message>
        <source>join the pair</source>
        <translation>dem Paar beitreten</translation>
    </message>
    <message>
        <source>Signed up, but cannot reach the relay database at %1: %2. Check the database URL.</source>
        <translation>Angemeldet, aber die Relay-Datenbank unter %1 ist nicht erreichbar: %2. Prüfen Sie die Datenbank-URL.</translation>
    </message>
    <message>
        <source>read the inbox</source>
        <translation>den Posteingang lesen</translation>
    </message>
    <message>
        <source>Joined the pair, but reading the inbox at %1 failed: %2.</source>
        <translation>Dem Paar beigetreten, aber das Lesen des Posteingangs unter %1 ist fehlgeschlagen: %2.</translation>
    </message>
</context>
<context>
    <name>SendFailureWords</name>
    <message>
        <source>Clipboard has no text or link.</source>
        <translation>Die Zwischenablage enthält keinen Text und keinen Link.</translation>
    </message>
    <message>
        <source>Not paired yet.</source>
        <translation>Noch nicht gekoppelt.</translation>
    </message>
    <message>
        <source>The cloud relay is not set up. Add its web API key to Vellumtide.conf ([relay] webApiKey), then rotate the pairing key.</source>
        <translation>Das Cloud-Relay ist nicht eingerichtet. Tragen Sie seinen Web-API-Schlüssel in Vellumtide.conf ein ([relay] webApiKey) und erneuern Sie dann den Kopplungsschlüssel.</translation>
    </message>
    <message>
        <source>The relay refused the request.</source>
        <translation>Das Relay hat die Anfrage abgelehnt.</translation>
    </message>
    <message>
        <source>The relay&apos;s address is not valid. Check the settings.</source>
        <translation>Die Adresse des Relays ist ungültig. Prüfen Sie die Einstellungen.</translation>
    </message>
    <message>
        <source>The send was cancelled.</source>
        <translation>Das Senden wurde abgebrochen.</translation>
    </message>
    <message>
        <source>Can&apos;t reach the relay. Check the internet connection.</source>
        <translation>Das Relay ist nicht erreichbar. Prüfen Sie die Internetverbindung.</translation>
    </message>
</context>
<context>
    <name>vellumtide::CardThumbnail</name>
    <message>
        <source>Arrived image</source>
        <translation>Angekommenes Bild</translation>
    </message>
</context>
<context>
    <name>vellumtide::ChannelTelemetryBar</name>
    <message>
        <source>Channel telemetry status</source>
        <translation>Status der Übertragungswege</translation>
    </message>
</context>
<context>
    <name>vellumtide::CornerHUDController</name>
    <message>
        <source>Vellumtide</source>
        <translation>Vellumtide</translation>
    </message>
</context>
<context>
    <name>vellumtide::CornerHUDView</name>
    <message>
        <source>Copy Text</source>
        <translation>Text kopieren</translation>
    </message>
    <message>
        <source>Open Link</source>
        <translation>Link öffnen</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>2FA code copied · Ctrl+V ready</source>
        <translation>2FA-Code kopiert · Strg+V bereit</translation>
    </message>
    <message>
        <source>Code ready · Click Copy</source>
        <translation>Code bereit · Auf Kopieren klicken</translation>
    </message>
    <message>
        <source>Link copied to clipboard</source>
        <translation>Link in die Zwischenablage kopiert</translation>
    </message>
    <message>
        <source>Link received · Click Copy</source>
        <translation>Link empfangen · Auf Kopieren klicken</translation>
    </message>
    <message>
        <source>Copied · Ctrl+V ready</source>
        <translation>Kopiert · Strg+V bereit</translation>
    </message>
    <message>
        <source>Text received · Click Copy</source>
        <translation>Text empfangen · Auf Kopieren klicken</translation>
    </message>
    <message>
        <source>Screenshot Ready</source>
        <translation>Bildschirmfoto bereit</translation>
    </message>
    <message>
        <source>Photo Ready</source>
        <translation>Foto bereit</translation>
    </message>
    <message>
        <source>Copied to clipboard · Drag or Ctrl+V</source>
        <translation>In die Zwischenablage kopiert · Ziehen oder Strg+V</translation>
    </message>
    <message>
        <source>Saved · Drag or click Copy</source>
        <translation>Gespeichert · Ziehen oder auf Kopieren klicken</translation>
    </message>
    <message>
        <source>Not copied · Click Copy</source>
        <translation>Nicht kopiert · Auf Kopieren klicken</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Kopiert</translation>
    </message>
    <message>
        <source>Not Copied</source>
        <translation>Nicht kopiert</translation>
    </message>
    <message>
        <source>Reading…</source>
        <translation>Wird gelesen …</translation>
    </message>
    <message>
        <source>OCR Failed</source>
        <translation>Texterkennung fehlgeschlagen</translation>
    </message>
    <message>
        <source>No Text Found</source>
        <translation>Kein Text gefunden</translation>
    </message>
    <message>
        <source>Text Copied</source>
        <translation>Text kopiert</translation>
    </message>
</context>
<context>
    <name>vellumtide::EmptyHistoryCard</name>
    <message>
        <source>Take a screenshot on Android</source>
        <translation>Machen Sie ein Bildschirmfoto auf Android</translation>
    </message>
    <message>
        <source>It will land straight on your clipboard.</source>
        <translation>Es landet direkt in Ihrer Zwischenablage.</translation>
    </message>
</context>
<context>
    <name>vellumtide::HUDCard</name>
    <message>
        <source>Vellumtide</source>
        <translation>Vellumtide</translation>
    </message>
    <message>
        <source>RELAY</source>
        <translation>RELAY</translation>
    </message>
    <message>
        <source>LOCAL</source>
        <translation>LOKAL</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>vellumtide::HistoryRow</name>
    <message>
        <source>Copy to clipboard</source>
        <translation>In die Zwischenablage kopieren</translation>
    </message>
    <message>
        <source>LOCAL</source>
        <translation>LOKAL</translation>
    </message>
    <message>
        <source>RELAY</source>
        <translation>RELAY</translation>
    </message>
    <message>
        <source>%1, %2, %3, %4</source>
        <extracomment>A history row as a screen reader says it: kind, title, channel badge, age.</extracomment>
        <translation>%1, %2, %3, %4</translation>
    </message>
    <message>
        <source>Screenshot</source>
        <translation>Bildschirmfoto</translation>
    </message>
    <message>
        <source>Photo</source>
        <translation>Foto</translation>
    </message>
    <message>
        <source>Link</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Code</source>
        <translation>Code</translation>
    </message>
</context>
<context>
    <name>vellumtide::MenuBarPopoverView</name>
    <message>
        <source>Send Clipboard to Phone</source>
        <translation>Zwischenablage ans Telefon senden</translation>
    </message>
    <message>
        <source>Link / Text</source>
        <translation>Link / Text</translation>
    </message>
    <message>
        <source>RECENT HANDOFFS</source>
        <translation>LETZTE ÜBERGABEN</translation>
    </message>
    <message>
        <source>Auto-Copy</source>
        <translation>Auto-Kopieren</translation>
    </message>
    <message>
        <source>E2EE · Auto-cleans 24h</source>
        <translation>E2EE · Löscht nach 24 h</translation>
    </message>
    <message>
        <source>· Relay off</source>
        <translation>· Relay aus</translation>
    </message>
    <message>
        <source>Sending to the phone needs the cloud relay: add its web API key to Vellumtide.conf ([relay] webApiKey), then rotate the pairing key.</source>
        <translation>Zum Senden ans Telefon wird das Cloud-Relay gebraucht: Tragen Sie seinen Web-API-Schlüssel in Vellumtide.conf ein ([relay] webApiKey) und erneuern Sie dann den Kopplungsschlüssel.</translation>
    </message>
    <message>
        <source>Preferences…</source>
        <translation>Einstellungen …</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Sent to Android ✓</source>
        <translation>An Android gesendet ✓</translation>
    </message>
</context>
<context>
    <name>vellumtide::PopoverHeader</name>
    <message>
        <source>Vellumtide</source>
        <translation>Vellumtide</translation>
    </message>
    <message>
        <source>Link status</source>
        <translation>Verbindungsstatus</translation>
    </message>
    <message>
        <source>Not Paired</source>
        <translation>Nicht gekoppelt</translation>
    </message>
    <message>
        <source>Local Wi-Fi</source>
        <translation>Lokales WLAN</translation>
    </message>
    <message>
        <source>Cloud Relay</source>
        <translation>Cloud-Relay</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>Wartet</translation>
    </message>
    <message>
        <source>My Computer</source>
        <translation>Mein Computer</translation>
    </message>
    <message>
        <source>Waiting to Pair</source>
        <translation>Wartet auf Kopplung</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <source>Pair Phone</source>
        <translation>Telefon koppeln</translation>
    </message>
</context>
<context>
    <name>vellumtide::PreferencesDialog</name>
    <message>
        <source>Vellumtide Preferences</source>
        <translation>Vellumtide-Einstellungen</translation>
    </message>
    <message>
        <source>&amp;Copy arriving handoffs to the clipboard</source>
        <translation>&amp;Ankommende Übergaben in die Zwischenablage kopieren</translation>
    </message>
    <message>
        <source>Card &amp;duration (seconds):</source>
        <translation>&amp;Dauer der Karte (Sekunden):</translation>
    </message>
    <message>
        <source>C&amp;lear codes from the clipboard</source>
        <translation>C&amp;odes aus der Zwischenablage entfernen</translation>
    </message>
    <message>
        <source>Clear codes &amp;after (seconds):</source>
        <translation>Codes entfernen &amp;nach (Sekunden):</translation>
    </message>
    <message>
        <source>&amp;Start at login</source>
        <translation>Beim Anmelden &amp;starten</translation>
    </message>
    <message>
        <source>Listening &amp;port:</source>
        <translation>Empfangs&amp;port:</translation>
    </message>
    <message>
        <source>automatic</source>
        <translation>automatisch</translation>
    </message>
    <message>
        <source>Relay database &amp;URL:</source>
        <translation>&amp;URL der Relay-Datenbank:</translation>
    </message>
    <message>
        <source>Relay web API &amp;key:</source>
        <translation>Web-API-Sch&amp;lüssel des Relays:</translation>
    </message>
    <message>
        <source>empty: relay off</source>
        <translation>leer: Relay aus</translation>
    </message>
    <message>
        <source>Relay sign-up &amp;base:</source>
        <translation>Anmelde&amp;basis des Relays:</translation>
    </message>
    <message>
        <source>&amp;Test Connection</source>
        <translation>Verbindung &amp;testen</translation>
    </message>
    <message>
        <source>&amp;Rotate Pairing Key</source>
        <translation>Kopplungsschlüssel &amp;erneuern</translation>
    </message>
    <message>
        <source>Connection check</source>
        <translation>Verbindungsprüfung</translation>
    </message>
    <message>
        <source>Check Co&amp;nnection Again</source>
        <translation>Verb&amp;indung erneut prüfen</translation>
    </message>
    <message>
        <source>Port %1 is in use by another program; choose another.</source>
        <translation>Port %1 wird von einem anderen Programm verwendet; wählen Sie einen anderen.</translation>
    </message>
    <message>
        <source>Correct the relay&apos;s fields first.</source>
        <translation>Korrigieren Sie zuerst die Felder des Relays.</translation>
    </message>
    <message>
        <source>The relay is off: enter a web API key to try it.</source>
        <translation>Das Relay ist aus: Geben Sie einen Web-API-Schlüssel ein, um es zu testen.</translation>
    </message>
    <message>
        <source>Trying the relay…</source>
        <translation>Relay wird getestet …</translation>
    </message>
    <message>
        <source>Checking…</source>
        <translation>Wird geprüft …</translation>
    </message>
    <message>
        <source>The paired phone still uses the relay it was paired with. Rotate the pairing key and scan the new code with the phone to use this one.</source>
        <translation>Das gekoppelte Telefon nutzt noch das Relay, mit dem es gekoppelt wurde. Erneuern Sie den Kopplungsschlüssel und scannen Sie den neuen Code mit dem Telefon, um dieses zu nutzen.</translation>
    </message>
</context>
<context>
    <name>vellumtide::QRPairingView</name>
    <message>
        <source>Pair Android Phone</source>
        <translation>Android-Telefon koppeln</translation>
    </message>
    <message>
        <source>Open Vellumtide on Android → + Pair Mac</source>
        <translation>Vellumtide auf Android öffnen → + Pair Mac</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Pairing QR code</source>
        <translation>QR-Code zum Koppeln</translation>
    </message>
    <message>
        <source>Pairing code for %1</source>
        <translation>Kopplungscode für %1</translation>
    </message>
    <message>
        <source>E2EE Key · Pair %1</source>
        <translation>E2EE-Schlüssel · Paar %1</translation>
    </message>
    <message>
        <source>Rotate Pairing Key</source>
        <translation>Kopplungsschlüssel erneuern</translation>
    </message>
</context>
<context>
    <name>vellumtide::TransferCardView</name>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>Transfer failed</source>
        <translation>Übertragung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Receiving…</source>
        <translation>Wird empfangen …</translation>
    </message>
</context>
<context>
    <name>vellumtide::TrayIconPresenter</name>
    <message>
        <source>Vellumtide — %1</source>
        <translation>Vellumtide — %1</translation>
    </message>
    <message>
        <source> · %1</source>
        <translation> · %1</translation>
    </message>
</context>
<context>
    <name>vellumtide::VellumtideMain</name>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Pair Phone</source>
        <translation>Telefon koppeln</translation>
    </message>
    <message>
        <source>Preferences…</source>
        <translation>Einstellungen …</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
</context>
</TS>
