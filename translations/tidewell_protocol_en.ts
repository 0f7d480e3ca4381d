<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>tidewell::EditionFull</name>
    <message>
        <source>4G电信卡模式</source>
        <translation>4G Telecom card</translation>
    </message>
</context>
<context>
    <name>tidewell::SaveRules</name>
    <message>
        <source>MAC地址</source>
        <translation>The MAC address</translation>
    </message>
    <message>
        <source>本地IP地址</source>
        <translation>The local IP address</translation>
    </message>
    <message>
        <source>本地端口</source>
        <translation>The local port</translation>
    </message>
    <message>
        <source>远程IP地址</source>
        <translation>The remote IP address</translation>
    </message>
    <message>
        <source>远程端口</source>
        <translation>The remote port</translation>
    </message>
    <message>
        <source>子网掩码</source>
        <translation>The subnet mask</translation>
    </message>
    <message>
        <source>默认网关</source>
        <translation>The gateway</translation>
    </message>
    <message>
        <source>串口波特率</source>
        <translation>The baud rate</translation>
    </message>
    <message>
        <source>短信中心</source>
        <translation>The SMS centre</translation>
    </message>
    <message>
        <source>DNS服务器</source>
        <translation>The DNS server</translation>
    </message>
    <message>
        <source>通信模式</source>
        <translation>The mode</translation>
    </message>
    <message>
        <source>硬件ID</source>
        <translation>The hardware ID</translation>
    </message>
    <message>
        <source>国家或地区代码</source>
        <translation>The country code</translation>
    </message>
    <message>
        <source>物理地址错误！请重新填写！</source>
        <translation>Wrong MAC address! Please enter it again!</translation>
    </message>
    <message>
        <source>设备报告的硬件ID含有分号(;)或换行符，不能原样写回设备，无法保存设置！</source>
        <translation>The device reported a hardware ID with a semicolon (;) or a line break, which cannot be written back to it: the settings cannot be saved!</translation>
    </message>
    <message>
        <source>%1的内容不能含有分号(;)或换行符，请重新填写！</source>
        <translation>%1 must not hold a semicolon (;) or a line break. Please enter it again!</translation>
    </message>
    <message>
        <source>%1不能含有设备无法接收的字符“%2”，请重新填写！</source>
        <translation>%1 holds characters that the device cannot receive: “%2”. Please enter it again!</translation>
    </message>
    <message>
        <source>%1格式错误！请重新填写！</source>
        <translation>%1 is not a valid address! Please enter it again!</translation>
    </message>
    <message>
        <source>子网掩码错误！请重新填写！</source>
        <translation>Wrong subnet mask! Please enter it again!</translation>
    </message>
    <message>
        <source>本地IP地址错误！请重新填写！</source>
        <translation>Wrong local IP address! Please enter it again!</translation>
    </message>
    <message>
        <source>请选择通信模式！</source>
        <translation>Please choose a mode!</translation>
    </message>
    <message>
        <source>%1必须是1到65535之间的整数！</source>
        <translation>%1 must be a whole number from 1 to 65535!</translation>
    </message>
    <message>
        <source>默认网关%1不在本设备的子网%2/%3内</source>
        <translation>The gateway %1 is outside the device&apos;s subnet %2/%3</translation>
    </message>
    <message>
        <source>本地IP地址%1已被列表中的另一台设备使用</source>
        <translation>The local IP address %1 is already used by another device in the list</translation>
    </message>
    <message>
        <source>远程IP地址%1不在本设备的子网内，也没有设置默认网关</source>
        <translation>The remote IP address %1 is outside the device&apos;s subnet, and no gateway is set</translation>
    </message>
    <message>
        <source>保存这些设置可能使设备无法正常工作：</source>
        <translation>Saving these settings may stop the device from working:</translation>
    </message>
    <message>
        <source>仍要保存吗？</source>
        <translation>Save them anyway?</translation>
    </message>
</context>
</TS>
