# cmake -DLARKSPUR=<program> -DCORVID=<program> -P CheckEditionTexts.cmake
#
# Each edition's program carries its own caption and failure texts, stored as
# UTF-16 literals, and none of the other edition's.

# UTF-16LE of the texts, written out so that the script needs no encoder.
set(caption_larkspur "4c00610072006b0073007000750072008b4f505b0b7a8f5e2800560032002e0030002900") # Larkspur例子程序(V2.0)
set(caption_corvid "43006f0072007600690064008b4f505b0b7a8f5e2800560031002e0030002900")          # Corvid例子程序(V1.0)
set(text_timeout "ed77e14fd1530190e065cd54945e0cfff25d858df66501ff")                         # 短信发送无响应，已超时！
set(text_busy "0a4e004e6167ed77e14f636b2857d15301902d4e0cfff78b0d7a0e548d51d15301ff")        # 上一条短信正在发送中，请稍后再发！
set(text_too_long "ed77e14f8551b95b2a597f9501ff")                                             # 短信内容太长！

function(expect program name hex present)
  file(READ "${program}" content HEX)
  string(FIND "${content}" "${hex}" at)
  if(present AND at EQUAL -1)
    message(SEND_ERROR "${program}: ${name} missing")
  elseif(NOT present AND NOT at EQUAL -1)
    message(SEND_ERROR "${program}: ${name} present but belongs to the other edition")
  endif()
endfunction()

expect("${LARKSPUR}" "caption_larkspur" "${caption_larkspur}" TRUE)
expect("${LARKSPUR}" "caption_corvid" "${caption_corvid}" FALSE)
expect("${LARKSPUR}" "text_timeout" "${text_timeout}" TRUE)
expect("${LARKSPUR}" "text_busy" "${text_busy}" TRUE)
expect("${LARKSPUR}" "text_too_long" "${text_too_long}" TRUE)

expect("${CORVID}" "caption_corvid" "${caption_corvid}" TRUE)
expect("${CORVID}" "caption_larkspur" "${caption_larkspur}" FALSE)
expect("${CORVID}" "text_timeout" "${text_timeout}" FALSE)
expect("${CORVID}" "text_busy" "${text_busy}" FALSE)
expect("${CORVID}" "text_too_long" "${text_too_long}" TRUE)
