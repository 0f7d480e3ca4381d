<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>platform::Shell</name>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>platform::SocketControl</name>
    <message>
        <source>Invalid protocol</source>
        <translation>Invalid protocol</translation>
    </message>
    <message>
        <source>Wrong protocol or connection state for the requested transaction or request</source>
        <translation>Wrong protocol or connection state for the requested transaction or request</translation>
    </message>
    <message>
        <source>Invalid port number</source>
        <translation>Invalid port number</translation>
    </message>
    <message>
        <source>Host not found</source>
        <translation>Host not found</translation>
    </message>
    <message>
        <source>Invalid remote host</source>
        <translation>Invalid remote host</translation>
    </message>
    <message>
        <source>Datagram too large</source>
        <translation>Datagram too large</translation>
    </message>
    <message>
        <source>Socket is not connected</source>
        <translation>Socket is not connected</translation>
    </message>
</context>
</TS>
