document.getElementById('versions').textContent = 'x';
