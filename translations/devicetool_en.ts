<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>SearchTally</name>
    <message>
        <source>默认路由</source>
        <translation>default route</translation>
    </message>
    <message>
        <source>%1: %2台</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>另收到%1个不是应答的数据报</source>
        <translation>%1 datagram(s) that were not replies</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>等%1个</source>
        <translation>and %1 more</translation>
    </message>
    <message>
        <source>IP地址冲突：%1 被%2台设备同时使用（MAC：%3）。请给其中一台设置新的IP地址。</source>
        <translation>IP address conflict: %1 is used by %2 devices at once (MAC: %3). Give one of them a new IP address.</translation>
    </message>
</context>
<context>
    <name>tidewell::EditionFull</name>
    <message>
        <source>当使用中国电信的手机卡时，请勾选此项</source>
        <translation>Tick this for a China Telecom SIM card</translation>
    </message>
    <message>
        <source>当前设备信息 - (固件版本V%1)</source>
        <translation>Current device - (firmware V%1)</translation>
    </message>
    <message>
        <source>Tidewell(V2.3)</source>
        <translation>Tidewell(V2.3)</translation>
    </message>
    <message>
        <source>Marrow Network Config 2.3</source>
        <translation>Marrow Network Config 2.3</translation>
    </message>
    <message>
        <source>搜寻所有(&amp;S)</source>
        <translation>&amp;Search all</translation>
    </message>
    <message>
        <source>搜寻指定IP(&amp;D)...</source>
        <translation>Search a&amp;ddress...</translation>
    </message>
    <message>
        <source>单个设备使用时，请勿修改</source>
        <translation>Do not change for a single device</translation>
    </message>
    <message>
        <source>留空为使用卡默认，如填写注意要用+86138xxxxxxxx这种格式</source>
        <translation>Empty for the SIM card&apos;s own; else in the form +86138xxxxxxxx</translation>
    </message>
</context>
<context>
    <name>tidewell::EditionNet</name>
    <message>
        <source>Tidewell(网络端,V2.1)</source>
        <translation>Tidewell(network side,V2.1)</translation>
    </message>
    <message>
        <source>Marrow Network Config 2.1</source>
        <translation>Marrow Network Config 2.1</translation>
    </message>
    <message>
        <source>搜寻全部(&amp;S)</source>
        <translation>&amp;Search all</translation>
    </message>
    <message>
        <source>搜寻(&amp;D)...</source>
        <translation>Fin&amp;d...</translation>
    </message>
    <message>
        <source>注意要用+8613800100500这种格式</source>
        <translation>In the form +8613800100500</translation>
    </message>
</context>
<context>
    <name>tidewell::FrmConfig</name>
    <message>
        <source>NetConfig</source>
        <translation>NetConfig</translation>
    </message>
    <message>
        <source>网络设置</source>
        <translation>Network</translation>
    </message>
    <message>
        <source>通过UDP广播发送</source>
        <translation>UDP broadcast</translation>
    </message>
    <message>
        <source>远程端口：</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>默认值</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>远程端口必须是1到65535之间的整数！</source>
        <translation>The remote port must be a whole number from 1 to 65535!</translation>
    </message>
</context>
<context>
    <name>tidewell::FrmInput</name>
    <message>
        <source>Pleast Input IP Address</source>
        <translation>Pleast Input IP Address</translation>
    </message>
    <message>
        <source>请输入您要查询的设备的IP地址:</source>
        <translation>IP address of the device:</translation>
    </message>
    <message>
        <source>需要网关时请正确填写</source>
        <translation>Fill in with care where a gateway is needed</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>tidewell::frmAbout</name>
    <message>
        <source>关于Tidewell</source>
        <translation>About Tidewell</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>关于%1</source>
        <translation>About %1</translation>
    </message>
    <message>
        <source>Copyright (C) 2008-</source>
        <translation>Copyright (C) 2008-</translation>
    </message>
</context>
<context>
    <name>tidewell::frmMain</name>
    <message>
        <source>目前选中的设备的IP地址为</source>
        <translation>IP address of the device:</translation>
    </message>
    <message>
        <source>此设备的各参数如下：</source>
        <translation>Its settings:</translation>
    </message>
    <message>
        <source>硬件ID:</source>
        <translation>HW ID:</translation>
    </message>
    <message>
        <source>串口波特率:</source>
        <translation>Baud rate:</translation>
    </message>
    <message>
        <source>国家或地区代码:</source>
        <translation>Country code:</translation>
    </message>
    <message>
        <source>中国大陆代号86</source>
        <translation>86 for mainland China</translation>
    </message>
    <message>
        <source>短信中心:</source>
        <translation>SMSC:</translation>
    </message>
    <message>
        <source>MAC地址:</source>
        <translation>MAC:</translation>
    </message>
    <message>
        <source>本地端口:</source>
        <translation>Local port:</translation>
    </message>
    <message>
        <source>远程端口:</source>
        <translation>Rem. port:</translation>
    </message>
    <message>
        <source>通信模式:</source>
        <translation>Mode:</translation>
    </message>
    <message>
        <source>UDP</source>
        <translation>UDP</translation>
    </message>
    <message>
        <source>TCP Server</source>
        <translation>TCP Server</translation>
    </message>
    <message>
        <source>本地IP地址:</source>
        <translation>Local IP:</translation>
    </message>
    <message>
        <source>远程IP地址:</source>
        <translation>Remote IP:</translation>
    </message>
    <message>
        <source>子网掩码:</source>
        <translation>Netmask:</translation>
    </message>
    <message>
        <source>默认网关:</source>
        <translation>Gateway:</translation>
    </message>
    <message>
        <source>DNS服务器:</source>
        <translation>DNS server:</translation>
    </message>
    <message>
        <source>Error!</source>
        <translation>Error!</translation>
    </message>
    <message>
        <source>读取参数完成</source>
        <translation>Settings read</translation>
    </message>
    <message>
        <source>No devices has been selected, Please select one!</source>
        <translation>No devices has been selected, Please select one!</translation>
    </message>
    <message>
        <source>No object has been selected!</source>
        <translation>No object has been selected!</translation>
    </message>
    <message>
        <source>设置失败</source>
        <translation>Write failed</translation>
    </message>
    <message>
        <source>设置失败！请检查是否硬件还在网络中。</source>
        <translation>Write failed! Check that the device is still on the network.</translation>
    </message>
    <message>
        <source>设置成功！</source>
        <translation>Settings written!</translation>
    </message>
    <message>
        <source>设置完成</source>
        <translation>Write done</translation>
    </message>
    <message>
        <source>设备IP地址列表:</source>
        <translation>Device IP addresses:</translation>
    </message>
    <message>
        <source>设备IP地址列表。要查看某设备的信息，请选中它</source>
        <translation>Device IP addresses. Select a device to see its settings</translation>
    </message>
    <message>
        <source>搜寻本地网络中有哪些NC设备，并在设备IP地址列表中显示</source>
        <translation>Search the local network for NC devices and list their IP addresses</translation>
    </message>
    <message>
        <source>搜寻某个特定IP地址的设备</source>
        <translation>Search for the device at one IP address</translation>
    </message>
    <message>
        <source>当前设备信息</source>
        <translation>Current device</translation>
    </message>
    <message>
        <source>保存设置(&amp;W)</source>
        <translation>&amp;Write</translation>
    </message>
    <message>
        <source>保存当前所做的修改</source>
        <translation>Write the changes made here to the device</translation>
    </message>
    <message>
        <source>退出(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>退出程序，数据不会保存</source>
        <translation>Exit the program; nothing is saved</translation>
    </message>
    <message>
        <source>网络未连接 </source>
        <translation>Not connected </translation>
    </message>
    <message>
        <source>未准备好</source>
        <translation>Not ready</translation>
    </message>
    <message>
        <source>文件(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>退出(&amp;E)</source>
        <translation>&amp;Exit</translation>
    </message>
    <message>
        <source>设置(&amp;S)</source>
        <translation>&amp;Settings</translation>
    </message>
    <message>
        <source>网络设置(&amp;C)</source>
        <translation>Network &amp;config</translation>
    </message>
    <message>
        <source>关于(&amp;A)</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>已撤销UDP </source>
        <translation>UDP closed </translation>
    </message>
    <message>
        <source>网络连接失败！ </source>
        <translation>Network failure! </translation>
    </message>
    <message>
        <source>请检查网络是否通畅，参数是否设置正确</source>
        <translation>Check the network and the settings</translation>
    </message>
    <message>
        <source>本机%1</source>
        <translation>Local %1</translation>
    </message>
    <message>
        <source>UDP广播端口：%1</source>
        <translation>UDP broadcast port: %1</translation>
    </message>
    <message>
        <source>正在搜寻，请稍后...</source>
        <translation>Searching, please wait...</translation>
    </message>
    <message>
        <source>搜寻完毕！网络中共有%1台NC设备。</source>
        <translation>Search done: %1 NC device(s) on the network.</translation>
    </message>
    <message>
        <source>错误%1:%2</source>
        <translation>Error %1: %2</translation>
    </message>
</context>
</TS>
