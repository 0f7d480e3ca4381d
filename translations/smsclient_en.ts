<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>FrmMain</name>
    <message>
        <source>错误%1:%2</source>
        <translation>Error %1: %2</translation>
    </message>
    <message>
        <source>网络设置</source>
        <translation>Network</translation>
    </message>
    <message>
        <source>TCP</source>
        <translation>TCP</translation>
    </message>
    <message>
        <source>UDP</source>
        <translation>UDP</translation>
    </message>
    <message>
        <source>IP地址:</source>
        <translation>IP:</translation>
    </message>
    <message>
        <source>远程端口:</source>
        <translation>Rem. port:</translation>
    </message>
    <message>
        <source>本地端口:</source>
        <translation>Local port:</translation>
    </message>
    <message>
        <source>连接网络</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>发送短信</source>
        <translation>Send SMS</translation>
    </message>
    <message>
        <source>对方号码:</source>
        <translation>To:</translation>
    </message>
    <message>
        <source>短信内容:</source>
        <translation>Message:</translation>
    </message>
    <message>
        <source>字数</source>
        <translation>Len</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>接收到的短信</source>
        <translation>Received messages</translation>
    </message>
    <message>
        <source>开启UDP</source>
        <translation>Open UDP</translation>
    </message>
    <message>
        <source>断开网络</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>关闭UDP</source>
        <translation>Close UDP</translation>
    </message>
    <message>
        <source>网络连接已经断开，请重新连接！</source>
        <translation>The link is down. Please connect again!</translation>
    </message>
    <message>
        <source>本地端口%1低于1024，普通用户需要绑定低端口的权限才能开启。
以root身份运行以下命令，授予本程序该权限：
setcap cap_net_bind_service=+ep %2
或者改用1024及以上的本地端口，并把设备的远程端口设为同一端口。</source>
        <translation>Local port %1 is below 1024: an ordinary user needs the privilege to bind low ports.
To grant it to this program, run as root:
setcap cap_net_bind_service=+ep %2
Or use a local port of 1024 or above and set the device&apos;s remote port to the same port.</translation>
    </message>
</context>
<context>
    <name>sms::EditionCorvid</name>
    <message>
        <source>Corvid例子程序(V1.0)</source>
        <translation>Corvid example program (V1.0)</translation>
    </message>
</context>
<context>
    <name>sms::EditionLarkspur</name>
    <message>
        <source>Larkspur例子程序(V2.0)</source>
        <translation>Larkspur example program (V2.0)</translation>
    </message>
</context>
<context>
    <name>sms::SendFrame</name>
    <message>
        <source>对方号码不能超过99个字符！</source>
        <translation>The number may have at most 99 characters!</translation>
    </message>
</context>
</TS>
