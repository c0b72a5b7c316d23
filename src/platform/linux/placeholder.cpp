namespace vesk::platform::linux_impl {}
