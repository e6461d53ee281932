<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>tallybird::CloudWidget</name>
    <message>
        <source>Never</source>
        <translation>Nie</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Getrennt</translation>
    </message>
</context>
<context>
    <name>tallybird::CloudSyncManager</name>
    <message>
        <source>WebDAV endpoint is required.</source>
        <translation>Ein WebDAV-Endpunkt ist erforderlich.</translation>
    </message>
</context>
</TS>
