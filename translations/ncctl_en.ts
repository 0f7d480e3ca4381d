<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>ncctl</name>
    <message>
        <source>第%1行：引号只能出现在单元格的开头</source>
        <translation>Line %1: a quote may only open a cell</translation>
    </message>
    <message>
        <source>第%1行：引号没有结束</source>
        <translation>Line %1: a quote is not closed</translation>
    </message>
    <message>
        <source>文件是空的</source>
        <translation>The file is empty</translation>
    </message>
    <message>
        <source>第%1行：有%2个单元格，标题行有%3个</source>
        <translation>Line %1: %2 cells, the header line has %3</translation>
    </message>
    <message>
        <source>JSON错误（第%1个字节）：%2</source>
        <translation>JSON error (at byte %1): %2</translation>
    </message>
    <message>
        <source>JSON文件必须是一个对象数组</source>
        <translation>A JSON file must be an array of objects</translation>
    </message>
    <message>
        <source>第%1个元素不是对象</source>
        <translation>Element %1 is not an object</translation>
    </message>
    <message>
        <source>第%1个元素：%2的值必须是文字或整数</source>
        <translation>Element %1: the value of %2 must be text or a whole number</translation>
    </message>
    <message>
        <source>退出状态：
  0  完成
  1  操作失败（没有设备应答、有字段未被确认、失败报告或没有报告、找不到MAC地址）
  2  用法错误，或某个值在发送前被拒绝
  3  本机网络故障（无法绑定端口、没有网络接口）
</source>
        <translation>Exit status:
  0  done
  1  operation failed (no device answered, a field not acknowledged, a failure report or none, a MAC address not found)
  2  usage error, or a value refused before sending
  3  local network fault (cannot bind a port, no network interface)
</translation>
    </message>
    <message>
        <source>用法：</source>
        <translation>Usage: </translation>
    </message>
    <message>
        <source>用 --help 查看用法。</source>
        <translation>See --help for usage.</translation>
    </message>
    <message>
        <source>显示本命令的帮助。</source>
        <translation>Show this command&apos;s help.</translation>
    </message>
    <message>
        <source>等待的时间，毫秒（默认%1）。</source>
        <translation>Time to wait, in milliseconds (default %1).</translation>
    </message>
    <message>
        <source>--%1 必须是%2到%3之间的整数。</source>
        <translation>--%1 must be a whole number from %2 to %3.</translation>
    </message>
    <message>
        <source>%1不是IPv4地址（四个0到255的数字，用点分开）。</source>
        <translation>%1 is not an IPv4 address (four numbers 0 to 255, separated by dots).</translation>
    </message>
    <message>
        <source>无法读取的应答：%1</source>
        <translation>Unreadable reply: %1</translation>
    </message>
    <message>
        <source>注意：不止一台设备使用地址%1，只列出最后应答的一台。</source>
        <translation>Note: more than one device uses address %1; only the last to answer is listed.</translation>
    </message>
    <message>
        <source>搜寻设备中…</source>
        <translation>Searching for devices…</translation>
    </message>
    <message>
        <source>搜寻%1中…</source>
        <translation>Searching for %1…</translation>
    </message>
    <message>
        <source>无法打开UDP端口：%1</source>
        <translation>Cannot open the UDP port: %1</translation>
    </message>
    <message>
        <source>%1是应答的发送者，只能读取，不能设置。</source>
        <translation>%1 is the sender of the reply: it can be read, not set.</translation>
    </message>
    <message>
        <source>未知字段：%1</source>
        <translation>Unknown field: %1</translation>
    </message>
    <message>
        <source>%1只能读取，不能设置。</source>
        <translation>%1 can be read, not set.</translation>
    </message>
    <message>
        <source>网络端设备没有%1字段。</source>
        <translation>A network-side device has no %1 field.</translation>
    </message>
    <message>
        <source>搜寻网络中的所有NC设备，每台设备一行。</source>
        <translation>Search the network for all NC devices, one line per device.</translation>
    </message>
    <message>
        <source>设备的配置端口（默认%1）。</source>
        <translation>The device&apos;s configuration port (default %1).</translation>
    </message>
    <message>
        <source>输出一个JSON数组。</source>
        <translation>Print a JSON array.</translation>
    </message>
    <message>
        <source>输出CSV：标题行，每台设备一行。</source>
        <translation>Print CSV: a header line, then one line per device.</translation>
    </message>
    <message>
        <source>多余的参数：%1</source>
        <translation>Extra arguments: %1</translation>
    </message>
    <message>
        <source>--json和--csv只能选一个。</source>
        <translation>Choose only one of --json and --csv.</translation>
    </message>
    <message>
        <source>无法发送查询：%1</source>
        <translation>Cannot send the query: %1</translation>
    </message>
    <message>
        <source>没有设备应答。</source>
        <translation>No device answered.</translation>
    </message>
    <message>
        <source>搜寻一个IP地址的设备，显示它的设置。</source>
        <translation>Search for the device at one IP address and show its settings.</translation>
    </message>
    <message>
        <source>设备的IP地址。</source>
        <translation>The device&apos;s IP address.</translation>
    </message>
    <message>
        <source>输出一个JSON对象。</source>
        <translation>Print a JSON object.</translation>
    </message>
    <message>
        <source>需要一个IP地址。</source>
        <translation>One IP address is required.</translation>
    </message>
    <message>
        <source>设备%1没有应答。</source>
        <translation>Device %1 did not answer.</translation>
    </message>
    <message>
        <source>（用--force仍然保存）</source>
        <translation> (use --force to save anyway)</translation>
    </message>
    <message>
        <source>注意：%1</source>
        <translation>Note: %1</translation>
    </message>
    <message>
        <source>--edition只能是full或net。</source>
        <translation>--edition must be full or net.</translation>
    </message>
    <message>
        <source>读取设备的设置，修改给出的字段，按保存设置的规则检查后发送设置命令，等待每个字段的确认，然后发送AT&amp;W。
字段：%1</source>
        <translation>Read the device&apos;s settings, change the given fields, check them by the rules for saving settings, send the set command, wait for each field&apos;s acknowledgement, then send AT&amp;W.
Fields: %1</translation>
    </message>
    <message>
        <source>要修改的字段和它的新值。</source>
        <translation>A field to change and its new value.</translation>
    </message>
    <message>
        <source>设备的版本：full或net（默认按设备的应答）。</source>
        <translation>The device&apos;s edition: full or net (default: as its reply shows).</translation>
    </message>
    <message>
        <source>只显示设置命令，不发送。</source>
        <translation>Only print the set command; do not send it.</translation>
    </message>
    <message>
        <source>有疑问的设置也保存。</source>
        <translation>Save questionable settings too.</translation>
    </message>
    <message>
        <source>需要一个IP地址和至少一个NAME=VALUE。</source>
        <translation>An IP address and at least one NAME=VALUE are required.</translation>
    </message>
    <message>
        <source>%1不是NAME=VALUE。</source>
        <translation>%1 is not NAME=VALUE.</translation>
    </message>
    <message>
        <source>拒绝：%1</source>
        <translation>Refused: %1</translation>
    </message>
    <message>
        <source>等待%1的确认…</source>
        <translation>Waiting for %1 to acknowledge…</translation>
    </message>
    <message>
        <source>已确认的字段（%1/%2）：%3
</source>
        <translation>Acknowledged fields (%1/%2): %3
</translation>
    </message>
    <message>
        <source>无法发送：%1</source>
        <translation>Cannot send: %1</translation>
    </message>
    <message>
        <source>未确认的字段：%1；没有发送AT&amp;W，设置没有保存。</source>
        <translation>Unacknowledged fields: %1; AT&amp;W not sent, settings not saved.</translation>
    </message>
    <message>
        <source>设置已保存（已发送AT&amp;W）。
</source>
        <translation>Settings saved (AT&amp;W sent).
</translation>
    </message>
    <message>
        <source>第%1行 %2%3：</source>
        <translation>Row %1 %2%3: </translation>
    </message>
    <message>
        <source>已保存</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>未确认的字段：%1；设置没有保存</source>
        <translation>Unacknowledged fields: %1; settings not saved</translation>
    </message>
    <message>
        <source>找不到这个MAC地址的设备</source>
        <translation>No device with this MAC address</translation>
    </message>
    <message>
        <source>失败：%1</source>
        <translation>Failed: %1</translation>
    </message>
    <message>
        <source>按文件设置多台设备：CSV（标题行是字段名，必须有mac）或JSON对象数组。搜寻一次，按MAC地址找到每行的设备，像set一样设置；每行输出一行结果。FILE为-时读标准输入。</source>
        <translation>Set up several devices from a file: CSV (the header line names the fields and must have mac) or a JSON array of objects. Searches once, finds each row&apos;s device by its MAC address and sets it as set does; prints one result line per row. A FILE of - reads standard input.</translation>
    </message>
    <message>
        <source>CSV或JSON文件。</source>
        <translation>A CSV or JSON file.</translation>
    </message>
    <message>
        <source>只显示每行的设置命令，不发送。</source>
        <translation>Only print each row&apos;s set command; do not send.</translation>
    </message>
    <message>
        <source>结果输出为一个JSON数组。</source>
        <translation>Print the results as a JSON array.</translation>
    </message>
    <message>
        <source>需要一个文件。</source>
        <translation>One file is required.</translation>
    </message>
    <message>
        <source>无法读取%1：%2</source>
        <translation>Cannot read %1: %2</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1第%2行：%3</source>
        <translation>%1:%2: %3</translation>
    </message>
    <message>
        <source>%1第%2行：没有mac</source>
        <translation>%1:%2: no mac</translation>
    </message>
    <message>
        <source>多台设备使用这个MAC地址：%1</source>
        <translation>Several devices use this MAC address: %1</translation>
    </message>
    <message>
        <source>这台设备已在第%1行设置</source>
        <translation>This device is already set in row %1</translation>
    </message>
    <message>
        <source>等待%1台设备的确认…</source>
        <translation>Waiting for %1 devices to acknowledge…</translation>
    </message>
    <message>
        <source>--edition只能是v1或v2。</source>
        <translation>--edition must be v1 or v2.</translation>
    </message>
    <message>
        <source>用UDP（默认TCP）。</source>
        <translation>Use UDP (default TCP).</translation>
    </message>
    <message>
        <source>设备的短信端口（默认%1）。</source>
        <translation>The device&apos;s SMS port (default %1).</translation>
    </message>
    <message>
        <source>UDP时本机的端口，设备的报告发到这里（默认%1）。</source>
        <translation>The local port for UDP, where the device sends its reports (default %1).</translation>
    </message>
    <message>
        <source>设备固件的版本：v1或v2（默认v2；v1只认识失败代码0和1）。</source>
        <translation>The device firmware&apos;s version: v1 or v2 (default v2; v1 knows failure codes 0 and 1 only).</translation>
    </message>
    <message>
        <source>无法打开本机端口：%1</source>
        <translation>Cannot open the local port: %1</translation>
    </message>
    <message>
        <source>无法连接设备：%1</source>
        <translation>Cannot connect to the device: %1</translation>
    </message>
    <message>
        <source>通过设备发送一条短信，等待第一个发送报告并显示它的日志行。</source>
        <translation>Send one SMS through the device, wait for the first send report and print its log line.</translation>
    </message>
    <message>
        <source>对方号码。</source>
        <translation>The recipient&apos;s number.</translation>
    </message>
    <message>
        <source>短信内容。</source>
        <translation>The message text.</translation>
    </message>
    <message>
        <source>等待报告的时间，秒（默认10）。</source>
        <translation>Time to wait for the report, in seconds (default 10).</translation>
    </message>
    <message>
        <source>需要设备地址、对方号码和短信内容。</source>
        <translation>The device address, the recipient&apos;s number and the message text are required.</translation>
    </message>
    <message>
        <source>等待发送报告…</source>
        <translation>Waiting for the send report…</translation>
    </message>
    <message>
        <source>没有收到发送报告：%1</source>
        <translation>No send report received: %1</translation>
    </message>
    <message>
        <source>%1秒内没有收到发送报告。</source>
        <translation>No send report within %1 seconds.</translation>
    </message>
    <message>
        <source>显示设备发来的每一帧（日志行，或每行一个JSON对象），收到--count帧后或收到SIGINT/SIGTERM时结束。</source>
        <translation>Print every frame the device sends (its log line, or one JSON object per line); ends after --count frames or on SIGINT/SIGTERM.</translation>
    </message>
    <message>
        <source>每帧输出一个JSON对象，一行一个。</source>
        <translation>Print one JSON object per frame, one per line.</translation>
    </message>
    <message>
        <source>收到这么多帧后结束（默认不限）。</source>
        <translation>End after this many frames (default: no limit).</translation>
    </message>
    <message>
        <source>无法准备信号处理。</source>
        <translation>Cannot set up signal handling.</translation>
    </message>
    <message>
        <source>用法：ncctl sms send|listen ...
用 ncctl sms send --help 或 ncctl sms listen --help 查看用法。
</source>
        <translation>Usage: ncctl sms send|listen ...
See ncctl sms send --help or ncctl sms listen --help for usage.
</translation>
    </message>
    <message>
        <source>用法：ncctl 命令 [选项]
NC设备的命令行工具：配置协议和短信协议，不需要显示器。

命令：
  discover   搜寻所有设备
  show       显示一台设备的设置
  set        修改一台设备的设置
  apply      按文件设置多台设备
  sms send   通过设备发送短信
  sms listen 显示设备发来的帧

每个命令都有 --help。

</source>
        <translation>Usage: ncctl COMMAND [OPTIONS]
Command line tool for NC devices: the configuration and SMS protocols, no display needed.

Commands:
  discover   search for all devices
  show       show one device&apos;s settings
  set        change one device&apos;s settings
  apply      set up several devices from a file
  sms send   send an SMS through a device
  sms listen show the frames a device sends

Every command has --help.

</translation>
    </message>
    <message>
        <source>未知命令：%1</source>
        <translation>Unknown command: %1</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>Connection timed out</translation>
    </message>
    <message>
        <source>设备关闭了连接</source>
        <translation>The device closed the connection</translation>
    </message>
    <message>
        <source>地址%1被多台设备使用（MAC地址%2），没有向它发送设置</source>
        <translation>More than one device uses the address %1 (MAC addresses %2); no settings were sent to it</translation>
    </message>
    <message>
        <source>短信太长：UDP的一个数据报最多%1字节，这条短信的发送帧有%2字节。</source>
        <translation>Message too long: one UDP datagram holds at most %1 bytes, and the send frame of this message has %2.</translation>
    </message>
    <message>
        <source>cdmaMode只能是0、1或2，不能是“%1”。</source>
        <translation>cdmaMode takes 0, 1 or 2, not &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>baudRate只能是%1之一，不能是“%2”。</source>
        <translation>baudRate takes one of %1, not &quot;%2&quot;.</translation>
    </message>
    <message>
        <source>mode=%1不是可选的通信模式：用mode=0（UDP）或mode=1（TCP Server）。</source>
        <translation> mode=%1 is no communication mode: use mode=0 (UDP) or mode=1 (TCP Server).</translation>
    </message>
</context>
<context>
    <name>sms::SendFrame</name>
    <message>
        <source>对方号码不能超过99个字符！</source>
        <translation>The recipient&apos;s number may be at most 99 characters.</translation>
    </message>
</context>
</TS>
